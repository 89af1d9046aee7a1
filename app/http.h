// A transport-neutral HTTP request and response, so that routes of the application can be served by
// whichever web layer hosts the front end.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrelle::http {

struct Request {
    std::string method;  // "GET", ...
    std::string path;    // the URL path, percent-decoded, without the query
};

struct Response {
    int status = 200;
    // Header names and values in the order they are sent.
    std::vector<std::pair<std::string, std::string>> headers;
    // Shared so that large bodies (PNG files) are handed out without copying.
    std::shared_ptr<const std::string> body;

    // header returns the value of the first header of that name (compared exactly), or "".
    std::string_view header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return {};
    }
};

using Handler = std::function<Response(const Request&)>;

// NotFound is the plain-text 404 answer.
inline Response NotFound() {
    static const auto body = std::make_shared<const std::string>("404 page not found\n");
    return Response{404,
                    {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                    body};
}

}  // namespace ostrelle::http
