/*
 * Answers HTTPS requests on loopback as an update host would, from a manifest and an installer
 * that setters can replace while it runs. The constructor registers the handlers, which share that
 * state with the setters under mu_. Handlers copy what they need and release the lock before they
 * wait or send, so a held or slow reply blocks no setter.
 */
#include "tests/fakes/fake_update.h"

#include <memory>
#include <thread>

namespace fakes {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

FakeUpdateServer::FakeUpdateServer(const std::filesystem::path& pki_dir, const std::vector<std::string>& hosts)
    : pki_(make_test_pki(pki_dir, hosts)), http_(pki_) {
    auto& server = http_.server();
    // The count lives in the URL, so no state is kept: /redirect/2/a goes to /redirect/1/a and
    // then to /a. A count of 0 still redirects once.
    server.Get(R"(/redirect/(\d+)/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        const std::string rest = req.matches[2];
        res.set_redirect(n <= 1 ? "/" + rest : "/redirect/" + std::to_string(n - 1) + "/" + rest, 302);
    });
    server.Get(R"(/to-http/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        // Host carries the port too, so the plain-HTTP target has the same port as this TLS
        // server.
        res.set_redirect("http://" + req.get_header_value("Host") + "/" + std::string(req.matches[1]), 302);
    });
    server.Get(R"(/download/.*)", [this](const httplib::Request&, httplib::Response& res) {
        std::string body;
        InstallerServing serving;
        {
            std::lock_guard<std::mutex> lock(mu_);
            body = installer_;
            serving = serving_;
        }
        res.status = serving.status;
        if (serving.status < 200 || serving.status >= 300) {
            res.set_content("not here", "text/plain");
            return;
        }
        if (serving.stall) {
            http_.hold();
            return;
        }
        auto data = std::make_shared<std::string>(std::move(body));
        std::vector<std::size_t> pieces =
            serving.pieces.empty() ? std::vector<std::size_t>{data->size()} : serving.pieces;
        // Bytes beyond the listed pieces go out as one last write without a delay: 10 bytes with
        // pieces 3 and 4 leave as 3, 4, 3. With cut_short the limit is 5, so 3 and 2 are written
        // before the failure is returned.
        auto send = [data, pieces, serving](std::size_t offset, httplib::DataSink& sink) {
            std::size_t at = 0;
            const std::size_t stop_at = serving.cut_short ? data->size() / 2 : data->size();
            for (std::size_t i = 0; i < pieces.size() && at < stop_at; ++i) {
                if (i > 0 && serving.piece_delay.count() > 0) std::this_thread::sleep_for(serving.piece_delay);
                const std::size_t n = std::min(pieces[i], stop_at - at);
                if (at >= offset && !sink.write(data->data() + at, n)) return false;
                at += n;
            }
            if (serving.cut_short) return false;  // closes the connection mid-body
            if (at < data->size() && !sink.write(data->data() + at, data->size() - at)) return false;
            if (!serving.content_length) sink.done();
            return true;
        };
        if (serving.content_length) {
            res.set_content_provider(
                data->size(), "application/octet-stream",
                [send, sent = false](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
                    if (sent) return true;
                    sent = true;
                    return send(offset, sink);
                });
        } else {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [send](std::size_t offset, httplib::DataSink& sink) { return send(offset, sink); });
        }
    });
    // Registered after the redirect and download routes because httplib takes the first match, and
    // this pattern would also match /redirect/1/latest.json.
    server.Get(R"(.*latest\.json)", [this](const httplib::Request&, httplib::Response& res) {
        std::string body;
        int status = 200;
        bool stall = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            body = manifest_;
            status = manifest_status_;
            stall = manifest_stall_;
        }
        if (stall) {
            // Nothing until released; then the manifest as it is set by then.
            http_.hold();
            // The lock is taken afresh so that set_manifest can run during the hold. Only the body
            // is read again; the status is the one copied on arrival.
            std::lock_guard<std::mutex> lock(mu_);
            body = manifest_;
        }
        res.status = status;
        res.set_content(body, "application/json");
    });
}

void FakeUpdateServer::set_manifest(std::string body, int status) {
    std::lock_guard<std::mutex> lock(mu_);
    manifest_ = std::move(body);
    manifest_status_ = status;
}

// Clearing the flag affects later requests only; one already held waits for http().release_held()
// or stop().
void FakeUpdateServer::set_manifest_stall(bool stall) {
    std::lock_guard<std::mutex> lock(mu_);
    manifest_stall_ = stall;
}

void FakeUpdateServer::set_installer(std::string bytes, InstallerServing serving) {
    std::lock_guard<std::mutex> lock(mu_);
    installer_ = std::move(bytes);
    serving_ = std::move(serving);
}

std::string FakeUpdateServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
}

int FakeUpdateServer::manifest_requests() const {
    int n = 0;
    // A logged redirect such as /redirect/1/latest.json counts as well, since only the end of the
    // path is tested.
    for (const auto& r : http_.requests())
        if (ends_with(r.path, "latest.json")) ++n;
    return n;
}

int FakeUpdateServer::download_requests() const {
    int n = 0;
    for (const auto& r : http_.requests())
        if (r.path.rfind("/download/", 0) == 0) ++n;
    return n;
}

}  // namespace fakes
