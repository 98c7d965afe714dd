#pragma once

#include "core/controller.h"

#include <QtQml/qqml.h>

// Makes the controller of the core library a QML type of this module.
struct KestrixControllerForeign
{
    Q_GADGET
    QML_FOREIGN(KestrixController)
    QML_NAMED_ELEMENT(KestrixController)
};
