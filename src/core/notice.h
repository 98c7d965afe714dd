#pragma once

#include <QString>

#include <stdexcept>

enum class KestrixNoticeKind { info, success, warning, error };

// A workflow failure whose notice the user is to see. Anything else a workflow throws becomes the
// generic failure notice.
struct NoticeError : std::runtime_error
{
    NoticeError(QString noticeText, KestrixNoticeKind noticeKind)
        : std::runtime_error("Workflow failed with a notice"), text(std::move(noticeText)), kind(noticeKind)
    {
    }
    QString text;
    KestrixNoticeKind kind;
};
