#pragma once

#include "routes/proxy_profiles.h"
#include "routes/subscription.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class KestrixController;

// The import dialog's state while it is open: the source, the text, the preview of the routes to add
// and its subscription, the error line and whether a step is working.
class ProfileImport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(KestrixController *controller READ controller WRITE setController NOTIFY changed)
    Q_PROPERTY(bool subscription READ subscription WRITE setSubscription NOTIFY changed)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY changed)
    Q_PROPERTY(QVariantList preview READ previewRows NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)

public:
    explicit ProfileImport(QObject *parent = nullptr);

    KestrixController *controller() const { return owner; }
    void setController(KestrixController *value);
    bool subscription() const { return subscriptionSource; }
    // Another source clears the text and the error.
    void setSubscription(bool value);
    QString text() const { return input; }
    void setText(const QString &value);
    bool hasPreview() const { return preview.has_value(); }
    QVariantList previewRows() const;
    QString error() const { return errorText; }
    bool working() const { return busy; }

    // The clipboard's text into the field; an empty clipboard changes nothing.
    Q_INVOKABLE void pasteClipboard();
    // The text of the file at `path` (a local path or file URL) into the field.
    Q_INVOKABLE void readFile(const QString &path);
    // Without a preview: reads the text or the subscription into one. With one: saves it and reports
    // the number of routes added.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void changed();
    // The preview was saved with `count` new routes: the dialog closes.
    void saved(int count);

private:
    static QCoro::Task<> fileSteps(QPointer<ProfileImport> self, QString path);
    static QCoro::Task<> submitSteps(QPointer<ProfileImport> self);
    void fill(const QString &value);

    QPointer<KestrixController> owner;
    bool subscriptionSource = false;
    QString input;
    std::optional<QList<ProxyProfile>> preview;
    std::optional<ProxySubscription> details;
    std::optional<QString> sourceUrl;
    QString errorText;
    bool busy = false;
};
