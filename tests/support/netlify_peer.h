/*
 * Emulates Netlify's site and deploy API together with the site it publishes, all on one fake
 * server. Every route handler holds a shared State, so the routes keep working after the peer is
 * destroyed, and one mutex orders access between test calls and handlers. Creating a site
 * registers that site's lookup and deploy routes. Creating a deploy registers its poll and upload
 * routes and lists the page digest as required only when no stored content has that SHA-1. Uploads
 * store bodies by SHA-1. A poll that answers ready publishes the content stored under the deploy's
 * digest, and the live page route then serves it.
 */
#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The Netlify API on a fake server, together with the published site it serves on the same
// server. It keeps the content it was given by SHA-1, asks for a page's upload only when it does
// not hold that content yet, and after a poll answered "ready" serves the deploy's page at
// siteAddress() + "/index.html" to anyone, without a token. API calls need "Authorization:
// Bearer <token>" and get 401 with a JSON message otherwise. Sites and deploys get their routes
// as they come into being; the knobs change later answers and may be set at any time.
class NetlifyPeer final {
public:
    // Only site creation and the live page exist at first; the routes for sites and deploys are
    // added as they are created.
    NetlifyPeer(FakeHttpServer& server, QString token)
        : m_state(std::make_shared<State>())
    {
        m_state->server = &server;
        m_state->token = std::move(token);
        m_state->address = QUrl(server.baseUrl().toString() + QStringLiteral("/site"));
        // Handlers capture this owning copy, so State lives as long as any route that refers to
        // it.
        const std::shared_ptr<State> state = m_state;
        server.route(QStringLiteral("/api/v1/sites"), api(state, "POST", [](State& state, const FakeHttpRequest& request) {
            return state.createSite(request);
        }));
        server.route(QStringLiteral("/site/index.html"), [state](const FakeHttpRequest&) { return state->livePage(); });
    }

    NetlifyPeer(const NetlifyPeer&) = delete;
    NetlifyPeer& operator=(const NetlifyPeer&) = delete;

    // The address every site of the fake reports in ssl_url and url.
    QUrl siteAddress() const { return m_state->address; }

    // A site that already exists on Netlify, as one named in a .site-id file.
    void addSite(const QString& id) { m_state->addSite(id); }

    // Replaces fields of every site object answered, e.g. custom_domain, ssl_url or url.
    void setSiteFields(const QJsonObject& fields) { m_state->with([&](State& state) { state.siteFields = fields; }); }

    // The states answered to the successive polls of each deploy; the last one repeats.
    void setDeployStates(const QStringList& states)
    {
        // An empty list becomes a single "ready", so poll always has a last state to repeat.
        m_state->with([&](State& state) { state.deployStates = states.isEmpty() ? QStringList { QStringLiteral("ready") } : states; });
    }

    // The id of the next deploy instead of "deploy-<n>".
    void setNextDeployID(const QString& id) { m_state->with([&](State& state) { state.nextDeployID = id; }); }

    // Fixed answers instead of the fake's own, once the token was accepted (the live page needs none).
    void answerSiteLookup(FakeHttpResponse response) { setAnswer(&State::siteLookup, std::move(response)); }
    void answerSiteCreation(FakeHttpResponse response) { setAnswer(&State::siteCreation, std::move(response)); }
    void answerDeployCreation(FakeHttpResponse response) { setAnswer(&State::deployCreation, std::move(response)); }
    void answerUpload(FakeHttpResponse response) { setAnswer(&State::upload, std::move(response)); }
    void answerLivePage(FakeHttpResponse response) { setAnswer(&State::live, std::move(response)); }

    // The page the site serves now, if any.
    std::optional<QByteArray> publishedPage() const
    {
        // Locked because the poll handler rewrites published.
        std::lock_guard lock(m_state->mutex);
        return m_state->published;
    }

    // Lowercase hex SHA-1; store and createDeploy use it as the key in contents.
    static QByteArray sha1(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex(); }

    // Compact JSON body with an application/json Content-Type, the shape of every API answer.
    static FakeHttpResponse json(int status, const QJsonObject& object)
    {
        FakeHttpResponse response = FakeHttpResponse::withStatus(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
        response.headers.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") });
        return response;
    }

    // Error answers carry their text under "message".
    static FakeHttpResponse message(int status, const QString& text) { return json(status, { { QStringLiteral("message"), text } }); }

private:
    // The digest the deploy named for /index.html, and how many times it has been polled, which
    // indexes deployStates.
    struct Deploy final {
        QString digest;
        int polls = 0;
    };

    // Derives from enable_shared_from_this so that addSite and createDeploy, which run inside
    // handlers, can give the routes they register an owning pointer; this works only because the
    // peer creates State with make_shared.
    struct State final : std::enable_shared_from_this<State> {
        std::mutex mutex;
        // Not owned; routes are registered on it whenever sites and deploys appear.
        FakeHttpServer* server = nullptr;
        QString token;
        QUrl address;
        QJsonObject siteFields;
        QStringList deployStates { QStringLiteral("ready") };
        // Used by one deploy and then cleared.
        std::optional<QString> nextDeployID;
        // Counters behind "site-N" and "deploy-N"; they start at 0, so the first ids end in 1.
        int sitesCreated = 0;
        int deploysCreated = 0;
        // When set, each of these replaces the fake's own answer after the token and method
        // checks, and the normal work is skipped.
        std::optional<FakeHttpResponse> siteLookup;
        std::optional<FakeHttpResponse> siteCreation;
        std::optional<FakeHttpResponse> deployCreation;
        std::optional<FakeHttpResponse> upload;
        std::optional<FakeHttpResponse> live;
        // Uploaded bodies keyed by their hex SHA-1.
        QHash<QString, QByteArray> contents;
        QHash<QString, Deploy> deploys;
        std::optional<QByteArray> published;

        template <class Change> void with(Change change)
        {
            std::lock_guard lock(mutex);
            change(*this);
        }

        // Callers hold the mutex, because this reads siteFields. Set fields overwrite the defaults
        // key by key, so setting custom_domain replaces its null.
        QJsonObject siteObject(const QString& id) const
        {
            QJsonObject site {
                { QStringLiteral("id"), id },
                { QStringLiteral("name"), QStringLiteral("quorvel-reading") },
                { QStringLiteral("custom_domain"), QJsonValue::Null },
                { QStringLiteral("ssl_url"), address.toString() },
                { QStringLiteral("url"), address.toString() },
            };
            for (auto field = siteFields.begin(); field != siteFields.end(); ++field)
                site.insert(field.key(), field.value());
            return site;
        }

        void addSite(const QString& id)
        {
            const std::shared_ptr<State> self = shared_from_this();
            const QString path = QStringLiteral("/api/v1/sites/") + id;
            // The lookup answers the fixed response if one is set; otherwise it answers the
            // current site object for this id.
            server->route(path, api(self, "GET", [id](State& state, const FakeHttpRequest&) {
                std::lock_guard lock(state.mutex);
                return state.siteLookup.value_or(json(200, state.siteObject(id)));
            }));
            server->route(path + QStringLiteral("/deploys"), api(self, "POST", [id](State& state, const FakeHttpRequest& request) {
                return state.createDeploy(id, request);
            }));
        }

        // A body that is not a JSON object gets 422 even when a fixed creation answer is set. The
        // fixed answer uses no id number.
        FakeHttpResponse createSite(const FakeHttpRequest& request)
        {
            const QJsonDocument body = QJsonDocument::fromJson(request.body);
            if (!body.isObject())
                return message(422, QStringLiteral("The request body must be a JSON object."));
            QString id;
            {
                std::lock_guard lock(mutex);
                if (siteCreation)
                    return *siteCreation;
                id = QStringLiteral("site-%1").arg(++sitesCreated);
            }
            // Called after the lock is released, because addSite takes no lock itself and only
            // touches the server.
            addSite(id);
            std::lock_guard lock(mutex);
            return json(201, siteObject(id));
        }

        FakeHttpResponse createDeploy(const QString& siteID, const FakeHttpRequest& request)
        {
            const QJsonDocument body = QJsonDocument::fromJson(request.body);
            // A body that is not an object reads as an empty object here, so the check below
            // rejects it through either condition.
            const QJsonValue digest = body.object().value(QStringLiteral("files")).toObject().value(QStringLiteral("/index.html"));
            if (!body.isObject() || !digest.isString())
                return message(422, QStringLiteral("files must map /index.html to its SHA-1."));
            QString id;
            bool held = false;
            {
                std::lock_guard lock(mutex);
                if (deployCreation)
                    return *deployCreation;
                // value_or evaluates its argument first, so the counter rises even when a chosen
                // id is used: ids run deploy-1, the chosen id, then deploy-3.
                id = nextDeployID.value_or(QStringLiteral("deploy-%1").arg(++deploysCreated));
                nextDeployID.reset();
                deploys.insert(id, Deploy { .digest = digest.toString() });
                // Decides whether the answer below asks for an upload.
                held = contents.contains(digest.toString());
            }
            const std::shared_ptr<State> self = shared_from_this();
            const QString path = QStringLiteral("/api/v1/deploys/") + id;
            server->route(path, api(self, "GET", [id](State& state, const FakeHttpRequest&) { return state.poll(id); }));
            // Uploads store under the SHA-1 of the uploaded body, whatever digest the deploy
            // named; the deploy publishes only when those two match.
            server->route(path + QStringLiteral("/files/index.html"),
                api(self, "PUT", [](State& state, const FakeHttpRequest& request) { return state.store(request); }));
            // Stays empty when the content is already held, which tells the client to skip the
            // upload.
            QJsonArray required;
            if (!held)
                required.append(digest);
            return json(200,
                { { QStringLiteral("id"), id }, { QStringLiteral("site_id"), siteID }, { QStringLiteral("state"), QStringLiteral("prepared") },
                    { QStringLiteral("required"), required } });
        }

        FakeHttpResponse poll(const QString& id)
        {
            std::lock_guard lock(mutex);
            Deploy& deploy = deploys[id];
            // The post-increment walks the list once and then holds at its end: with ["building",
            // "ready"], polls answer building, ready, ready.
            const QString state = deployStates.at(std::min<qsizetype>(deploy.polls++, deployStates.size() - 1));
            if (state.toLower() == u"ready") {
                const auto content = contents.constFind(deploy.digest);
                // Ready is matched case-insensitively. A ready deploy whose content was never
                // uploaded sets published to none, so the live page answers 404.
                published = content == contents.cend() ? std::nullopt : std::optional(*content);
            }
            return json(200, { { QStringLiteral("id"), id }, { QStringLiteral("state"), state } });
        }

        FakeHttpResponse store(const FakeHttpRequest& request)
        {
            std::lock_guard lock(mutex);
            // With a fixed answer set, the body is not stored, so later deploys still list it as
            // required.
            if (upload)
                return *upload;
            const QString digest = QString::fromLatin1(sha1(request.body));
            contents.insert(digest, request.body);
            return json(200, { { QStringLiteral("id"), QStringLiteral("/index.html") }, { QStringLiteral("sha"), digest } });
        }

        // Needs no token; a fixed live answer overrides the published page.
        FakeHttpResponse livePage()
        {
            std::lock_guard lock(mutex);
            if (live)
                return *live;
            return published ? FakeHttpResponse::ok(*published, "text/html; charset=utf-8")
                             : FakeHttpResponse::withStatus(404, "Not Found");
        }
    };

    using Handling = std::function<FakeHttpResponse(State&, const FakeHttpRequest&)>;

    // A route of the API: the method and the token are checked before the handling runs.
    static FakeHttpServer::Handler api(const std::shared_ptr<State>& state, QByteArray method, Handling handling)
    {
        // The token is read under the lock on every request, and the lock is released before the
        // handling runs, because handlers take it themselves.
        return [state, method = std::move(method), handling = std::move(handling)](const FakeHttpRequest& request) {
            QByteArray expected;
            {
                std::lock_guard lock(state->mutex);
                expected = "Bearer " + state->token.toUtf8();
            }
            // The token check comes before the method check, so a wrong method with a bad token
            // gets 401, not 405.
            if (request.header("Authorization") != expected)
                return message(401, QStringLiteral("Access Denied: your token is not valid."));
            if (request.method != method)
                return message(405, QStringLiteral("Method Not Allowed"));
            return handling(*state, request);
        };
    }

    // The member pointer picks which of the five fixed answers is set.
    void setAnswer(std::optional<FakeHttpResponse> State::*answer, FakeHttpResponse response)
    {
        m_state->with([&](State& state) { state.*answer = std::move(response); });
    }

    std::shared_ptr<State> m_state;
};
