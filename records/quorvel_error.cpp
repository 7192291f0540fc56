#include "quorvel_error.h"

#include <utility>

QuorvelError::QuorvelError(QString description)
    : m_description(std::move(description)), m_utf8(m_description.toStdString())
{
}
