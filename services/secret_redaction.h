#pragma once

#include <QString>

// Cuts a secret out of a text that an outside service sent back. A server may echo the secret
// as it was sent in an address, a form or a JSON body, or escaped for an HTML page.
namespace SecretRedaction {

// The text with every occurrence of the secret replaced by the replacement. Each character of
// the secret counts as found raw or in any of the escapes an encoder makes of it: percent-encoded
// UTF-8 bytes (hex digits of either case), "+" for a blank, an HTML character reference (named,
// decimal or hexadecimal) or a JSON escape ("\/", "\u0026", surrogate pairs). Encoders leave some
// characters raw and escape others, so the forms may mix within one occurrence. A secret that is
// empty or only white space redacts nothing.
QString redacted(const QString& text, const QString& secret, const QString& replacement);

}
