#include "platform/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

// A transfer fails when it moves fewer than 1 KiB per second for this long, and when it lasts
// longer than the total limit. Both are fixed at build time; a test build may shorten them to
// exercise a stalled or dripping server.
#ifndef DAYBRIM_TRANSFER_LOW_SPEED_SECONDS
#define DAYBRIM_TRANSFER_LOW_SPEED_SECONDS 60
#endif
#ifndef DAYBRIM_TRANSFER_TOTAL_SECONDS
#define DAYBRIM_TRANSFER_TOTAL_SECONDS 600
#endif

namespace daybrim::platform {

namespace {

constexpr long lowSpeedSeconds = DAYBRIM_TRANSFER_LOW_SPEED_SECONDS;
constexpr long totalSeconds = DAYBRIM_TRANSFER_TOTAL_SECONDS;
static_assert(lowSpeedSeconds > 0 && totalSeconds > 0);
constexpr long lowSpeedBytesPerSecond = 1024;
constexpr long connectTimeoutSeconds = 60;
constexpr long maximumRedirects = 10;
constexpr const char* allowedProtocols = "http,https";
constexpr const char* userAgent = "daybrim";

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

// The process-wide cache of connections, DNS answers and TLS sessions that every request uses,
// so the requests of a run to one host go over one connection. Without it no request is made.
class ConnectionCache {
public:
    ConnectionCache()
    {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
        initialised_ = true;
        share_.reset(curl_share_init());
        CURLSH* const share = share_.get();
        // A share handle must be locked when it may be used from several threads; it costs nothing otherwise.
        const bool configured = share != nullptr
            && curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionCache::lock) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionCache::unlock) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK
            && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!configured) share_.reset();
    }
    ~ConnectionCache()
    {
        share_.reset();
        if (initialised_) curl_global_cleanup();
    }
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    CURLSH* get() const { return share_.get(); }

private:
    static std::mutex& mutexFor(void* self, curl_lock_data data)
    {
        auto& mutexes = static_cast<ConnectionCache*>(self)->mutexes_;
        return mutexes[static_cast<std::size_t>(data) % mutexes.size()];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) { mutexFor(self, data).lock(); }
    static void unlock(CURL*, curl_lock_data data, void* self) { mutexFor(self, data).unlock(); }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    bool initialised_ = false;
    ShareHandle share_;
};

CURLSH* connectionCache()
{
    static ConnectionCache cache;
    return cache.get();
}

// One request and what it has received so far.
struct Transfer {
    EasyHandle handle;
    std::array<char, CURL_ERROR_SIZE> errorText{};
    bool headerSectionEnded = false;  // of the latest response
    // Why this side stopped the transfer, when it did; libcurl then reports only a write error.
    std::string refusal;
    std::size_t largestBody = 0;
    std::size_t bodySize = 0;     // bytes of the body received so far
    std::optional<Bytes> kept;    // the body, for a download; none for a probe, which drops it
};

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first transfer coding other than chunked that the header field's value names, if any.
// libcurl decodes gzip and deflate transfer codings on its own, which would let a few kilobytes
// on the wire become gigabytes of content; such responses are refused instead.
std::optional<std::string> unacceptedTransferCoding(std::string_view value)
{
    while (!value.empty()) {
        const auto comma = value.find(',');
        const auto coding = trimmed(value.substr(0, comma));
        if (!coding.empty() && !equalsNoCase(coding, "chunked")) return std::string(coding);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return std::nullopt;
}

std::size_t noteHeaderLine(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*>(userData);
    const std::string_view line(data, size * count);
    // libcurl 7.88 takes a response whose connection closes right after the status line as
    // complete (and empty); only the blank line that ends the header section shows that the
    // header arrived whole.
    if (line.starts_with("HTTP/")) {
        transfer.headerSectionEnded = false;
    } else if (line == "\r\n" || line == "\n") {
        transfer.headerSectionEnded = true;
    } else if (constexpr std::string_view name = "transfer-encoding:";
               line.size() >= name.size() && equalsNoCase(line.substr(0, name.size()), name)) {
        if (const auto coding = unacceptedTransferCoding(line.substr(name.size()))) {
            transfer.refusal = "the response uses the transfer coding \"" + *coding + "\", which is not accepted";
            return 0;  // libcurl ends the transfer with a write error
        }
    }
    return size * count;
}

// A fresh buffer of tens of megabytes is slow to fault in one 4 KiB page at a time; where the
// kernel gives transparent huge pages on request, ask for them for the aligned inside of it.
void adviseHugePages(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + size) & ~(hugePage - 1);
    if (end <= begin) return;
    // Only a hint: without huge pages the buffer works the same, just slower to fill.
    std::ignore = madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Room for the announced Content-Length, when it is given and within the limit.
void preallocate(const Transfer& transfer, Bytes& content)
{
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) return;
    if (announced <= 0 || static_cast<std::uint64_t>(announced) > transfer.largestBody) return;
    content.reserve(static_cast<std::size_t>(announced));
    adviseHugePages(content.data(), content.capacity());
}

// Grows the content by doubling, in steps of the limit halved again and again: the last step
// goes from half the limit to the limit, so growing never holds much more than the limit in
// memory (a step from just below the limit to the limit would hold it twice while copying).
void append(const Transfer& transfer, Bytes& content, const char* data, std::size_t length)
{
    const std::size_t needed = content.size() + length;
    if (needed > content.capacity()) {
        std::size_t capacity = transfer.largestBody;
        while (capacity / 2 >= needed && capacity / 2 >= content.capacity() * 2) capacity /= 2;
        content.reserve(capacity);
    }
    content.insert(content.end(), data, data + length);
}

// Runs for each piece of the final response's body (libcurl skips the bodies of redirects it
// follows). Counts the body against the limit as it arrives; keeps it for a download.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*>(userData);
    const std::size_t length = size * count;
    if (length > transfer.largestBody - transfer.bodySize) {
        transfer.refusal = "the content is larger than " + std::to_string(transfer.largestBody) + " bytes";
        return 0;  // libcurl ends the transfer with a write error
    }
    const bool firstPiece = transfer.bodySize == 0;
    transfer.bodySize += length;
    if (!transfer.kept) return length;
    try {
        if (firstPiece) preallocate(transfer, *transfer.kept);
        append(transfer, *transfer.kept, data, length);
    } catch (const std::bad_alloc&) {
        transfer.refusal = "there is not enough memory for the content";
        return 0;
    }
    return length;
}

// A command that the run starts must not inherit the connections, which stay open in the cache.
int closeOnExec(void*, curl_socket_t socket, curlsocktype)
{
    const int flags = fcntl(socket, F_GETFD);
    if (flags < 0 || fcntl(socket, F_SETFD, flags | FD_CLOEXEC) != 0) return CURL_SOCKOPT_ERROR;
    return CURL_SOCKOPT_OK;
}

// A request with the transport's rules, which every request of this system shares.
std::unique_ptr<Transfer> newTransfer(const Url& url, std::size_t largestBody, bool keepBody)
{
    CURLSH* const cache = connectionCache();
    if (cache == nullptr) return nullptr;
    auto transfer = std::make_unique<Transfer>();
    transfer->largestBody = largestBody;
    if (keepBody) transfer->kept.emplace();
    transfer->handle.reset(curl_easy_init());
    if (!transfer->handle) return nullptr;
    CURL* const h = transfer->handle.get();
    const bool configured = curl_easy_setopt(h, CURLOPT_SHARE, cache) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_URL, url.text.c_str()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->errorText.data()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, allowedProtocols) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_MAXREDIRS, maximumRedirects) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytesPerSecond) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_TIMEOUT, totalSeconds) == CURLE_OK
        // An announced length beyond the limit fails at once, before any of the body is read.
        && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(largestBody)) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, closeOnExec) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, noteHeaderLine) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer.get()) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receiveBody) == CURLE_OK
        && curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get()) == CURLE_OK;
    if (!configured) return nullptr;
    return transfer;
}

CURLcode perform(Transfer& transfer)
{
    const CURLcode code = curl_easy_perform(transfer.handle.get());
    if (code == CURLE_OK && !transfer.headerSectionEnded) {
        transfer.refusal = "the connection closed inside the response's header section";
        return CURLE_RECV_ERROR;
    }
    return code;
}

// libcurl's words for the failure, with the detail that says what happened.
std::string describeFailure(const Transfer& transfer, CURLcode code)
{
    std::string failure = curl_easy_strerror(code);
    if (!transfer.refusal.empty()) return failure + ": " + transfer.refusal;
    if (transfer.errorText[0] != '\0') failure += std::string(": ") + transfer.errorText.data();
    return failure;
}

}  // namespace

std::optional<Bytes> contentsOfUrl(const Url& url, std::size_t largestContent)
{
    const auto transfer = newTransfer(url, largestContent, true);
    if (!transfer) return std::nullopt;
    // An error page must never become a reply or a picture; this also stops receiving its body.
    if (curl_easy_setopt(transfer->handle.get(), CURLOPT_FAILONERROR, 1L) != CURLE_OK) return std::nullopt;
    if (perform(*transfer) != CURLE_OK) return std::nullopt;
    return std::move(transfer->kept);
}

ProbeResult sendProbe(const Url& url, std::size_t largestBody)
{
    const auto transfer = newTransfer(url, largestBody, false);
    if (!transfer) return {"the request could not be set up", std::nullopt};
    const CURLcode code = perform(*transfer);

    ProbeResult result;
    if (code != CURLE_OK) result.failure = describeFailure(*transfer, code);
    long status = 0;
    if (curl_easy_getinfo(transfer->handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
        result.status = status;
    }
    return result;
}

}  // namespace daybrim::platform
