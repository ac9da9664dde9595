#include "platform/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace daybrim::platform {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// libcurl's parser lets through bytes that RFC 3986 never allows in a URL (it only rejects
// controls and spaces), and it would take a stray '%' as it is; so those are refused here first.
bool holdsOnlyUrlCharacters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x20 || byte >= 0x7f) return false;
        if (std::strchr("\"<>\\^`{|}", byte) != nullptr) return false;
        if (byte == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
            return false;
        }
    }
    return true;
}

// libcurl also takes "http:/host" and "http:///host" as if the slashes were right; RFC 3986 reads
// the first as a path without a host and the second as an empty host.
bool hasAuthority(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto rest = text.substr(colon + 1);
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

// The authority of a text that hasAuthority accepted: from after "//" up to the path, query or
// fragment.
std::string_view authorityOf(std::string_view text)
{
    const auto afterSlashes = text.substr(text.find(':') + 3);
    return afterSlashes.substr(0, afterSlashes.find_first_of("/?#"));
}

// RFC 3986 allows '[' and ']' only around an IP-literal host, which stands after any
// "userinfo@" and before any ":port"; libcurl takes them in a path, query or fragment as well.
bool bracketsOnlyAroundIpLiteral(std::string_view text)
{
    const std::string_view authority = authorityOf(text);
    const auto at = authority.rfind('@');
    const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::size_t literalBrackets = 0;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const auto rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        literalBrackets = 2;
    }
    const auto brackets = std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == ']'; });
    return static_cast<std::size_t>(brackets) == literalBrackets;
}

// Only the first '#' starts the fragment; a fragment may not hold another.
bool hasAtMostOneFragmentMark(std::string_view text)
{
    return std::count(text.begin(), text.end(), '#') <= 1;
}

CurlText urlPart(CURLU* handle, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK) return nullptr;
    return CurlText(text);
}

}  // namespace

std::optional<Url> urlFromText(std::string_view text)
{
    if (!holdsOnlyUrlCharacters(text) || !hasAuthority(text) || !bracketsOnlyAroundIpLiteral(text)
        || !hasAtMostOneFragmentMark(text)) {
        return std::nullopt;
    }

    const UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string owned(text);
    // No flags: no scheme is guessed or defaulted and nothing is escaped.
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;

    // libcurl hands the scheme back in lower case.
    const auto scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    if (!scheme || (std::strcmp(scheme.get(), "http") != 0 && std::strcmp(scheme.get(), "https") != 0)) {
        return std::nullopt;
    }
    const auto host = urlPart(handle.get(), CURLUPART_HOST);
    if (!host || *host == '\0') return std::nullopt;

    return Url{owned};
}

}  // namespace daybrim::platform
