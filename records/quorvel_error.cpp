/*
 * Builds errors that keep their user text both as a QString and as UTF-8, and turns any caught
 * exception into the text shown to the user.
 */
#include "quorvel_error.h"

#include <utility>

QuorvelError::QuorvelError(QString description)
    : m_description(std::move(description)), m_utf8(m_description.toStdString())
{
}

QString errorDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuorvelError& known) {
        return known.description();
    } catch (const QUnhandledException& wrapped) {
        // A QUnhandledException with no stored exception falls back to its own what() text.
        if (wrapped.exception())
            return errorDescription(wrapped.exception());
        return QString::fromUtf8(wrapped.what());
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}
