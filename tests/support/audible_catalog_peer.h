#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QString>

#include <utility>

// The Audible catalog API's products endpoint as a FakeHttpServer plays it: a fixed JSON answer.
namespace AudibleCatalogPeer {

inline const QString productsPath = QStringLiteral("/1.0/catalog/products");

// body holds {"products": [...]}.
inline void serveProducts(FakeHttpServer& server, QByteArray body)
{
    server.respond(productsPath, FakeHttpResponse::ok(std::move(body), "application/json; charset=utf-8"));
}

}
