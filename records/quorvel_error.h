#pragma once

#include <QException>
#include <QString>

#include <exception>
#include <string>

// Root of every error the program throws. Carries the text shown to the user.
// Derived from QException so that it crosses QtConcurrent and QFuture intact;
// each subclass keeps its own type there through QuorvelErrorType below.
class QuorvelError : public QException {
public:
    explicit QuorvelError(QString description);

    const QString& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

    void raise() const override { throw *this; }
    QuorvelError* clone() const override { return new QuorvelError(*this); }

private:
    QString m_description;
    std::string m_utf8;
};

// Gives a subclass the raise/clone pair QException needs to rethrow it with its own type.
template <class Derived, class Base = QuorvelError>
class QuorvelErrorType : public Base {
public:
    using Base::Base;

    void raise() const override { throw static_cast<const Derived&>(*this); }
    Base* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

// The text shown to the user for a caught error: its own description, or for an error that
// crossed a QFuture wrapped as unhandled, that of the error it wraps.
QString errorDescription(const std::exception_ptr& error);
