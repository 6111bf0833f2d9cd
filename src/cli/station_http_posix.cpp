// The live view's server: the page, /api/station and /events (server-sent events) over the
// system's HTTP library, on a thread of its own.
#include <httplib.h>

#include <atomic>
#include <thread>

#include "cli/station_http.h"
#include "cli/station_page.h"

namespace vid::cli {
namespace {

using namespace std::chrono_literals;

// An event at most this often: a download's progress changes the picture many times a second.
constexpr auto kEventGap = 100ms;
// A comment line this often keeps proxies and the browser from taking a quiet stream for dead.
constexpr auto kKeepAlive = 15s;
// Each open event stream holds one of the server's threads for as long as it is open; beyond this
// many, a stream is refused (503) so that the page and /api/station always find a free thread.
constexpr int kServerThreads = 24;
constexpr int kMaxEventStreams = kServerThreads - 4;

class HttpServer final : public StationHttp {
 public:
  HttpServer(StationBoard& board, std::string token) : board_(board), token_(std::move(token)) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  }
  ~HttpServer() override {
    board_.Close();  // ends every event stream's wait
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool Bind(const HttpAddress& address, std::string* error) {
    Route();
    int port = address.port;
    if (port == 0) {
      port = server_.bind_to_any_port(address.host);
    } else if (!server_.bind_to_port(address.host, port)) {
      port = -1;
    }
    if (port <= 0) {
      if (error != nullptr) {
        *error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
                 " (in use, or not an address of this machine)";
      }
      return false;
    }
    const bool v6 = address.host.find(':') != std::string::npos;
    url_ = "http://" + (v6 ? "[" + address.host + "]" : address.host) + ":" +
           std::to_string(port) + "/";
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }

  std::string url() const override { return url_; }

 private:
  void Route() {
    server_.set_pre_routing_handler([this](const httplib::Request& request,
                                           httplib::Response& response) {
      if (token_.empty()) return httplib::Server::HandlerResponse::Unhandled;
      const std::string header = request.get_header_value("Authorization");
      constexpr std::string_view kScheme = "Bearer ";
      if (header.size() > kScheme.size() && header.compare(0, kScheme.size(), kScheme) == 0 &&
          SameSecret(header.substr(kScheme.size()), token_)) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      response.status = 401;
      response.set_header("WWW-Authenticate", "Bearer realm=\"station\"");
      response.set_content("401 Unauthorized: this station's view needs its bearer token\n",
                           "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(StationPage(board_.Json()), "text/html; charset=utf-8");
    });
    server_.Get("/api/station", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(board_.Json() + "\n", "application/json");
    });
    server_.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
      if (streams_.fetch_add(1) >= kMaxEventStreams) {
        streams_.fetch_sub(1);
        response.status = 503;
        response.set_header("Retry-After", "10");
        response.set_content("503: too many open event streams\n", "text/plain; charset=utf-8");
        return;
      }
      response.set_header("Cache-Control", "no-store");
      response.set_chunked_content_provider(
          "text/event-stream",
          [this, seen = std::uint64_t{0}, sentAt = std::chrono::steady_clock::time_point{}](
              std::size_t, httplib::DataSink& sink) mutable {
            const std::uint64_t version =
                board_.WaitForChange(seen, std::chrono::steady_clock::now() + kKeepAlive);
            if (board_.closed()) return false;
            std::string chunk = ": keep-alive\n\n";
            if (version != seen) {
              std::this_thread::sleep_until(sentAt + kEventGap);
              sentAt = std::chrono::steady_clock::now();
              seen = board_.version();
              chunk = "data: " + board_.Json() + "\n\n";
            }
            return sink.write(chunk.data(), chunk.size());
          },
          [this](bool) { streams_.fetch_sub(1); });
    });
  }

  StationBoard& board_;
  const std::string token_;
  std::atomic<int> streams_{0};  // event streams open now
  httplib::Server server_;
  std::thread thread_;
  std::string url_;
};

}  // namespace

std::unique_ptr<StationHttp> StationHttp::Start(StationBoard& board, const HttpAddress& address,
                                                const std::string& token, std::string* error) {
  auto server = std::make_unique<HttpServer>(board, token);
  if (!server->Bind(address, error)) return nullptr;
  return server;
}

}  // namespace vid::cli
