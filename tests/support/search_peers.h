#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QString>

#include <utility>

// The search APIs of Open Library and the iTunes store as a FakeHttpServer plays them: each call
// routes the service's path to a fixed JSON answer.
namespace SearchPeers {

inline const QString openLibrarySearchPath = QStringLiteral("/search.json");
inline const QString iTunesSearchPath = QStringLiteral("/search");

inline FakeHttpResponse json(QByteArray body)
{
    return FakeHttpResponse::ok(std::move(body), "application/json; charset=utf-8");
}

// Open Library's search API; body holds {"docs": [...]}.
inline void serveOpenLibrarySearch(FakeHttpServer& server, QByteArray body)
{
    server.respond(openLibrarySearchPath, json(std::move(body)));
}

// The iTunes Search API; body holds {"resultCount": n, "results": [...]}.
inline void serveITunesSearch(FakeHttpServer& server, QByteArray body)
{
    server.respond(iTunesSearchPath, json(std::move(body)));
}

}
