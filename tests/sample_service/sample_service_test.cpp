// The loopback service that scripts/demo and bench/run start, run as they run it and asked over
// the real HTTP transport: the reply, the picture at every size, /stats, and its command line.
#include "platform/http.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scratch_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace daybrim::test {
namespace {

using namespace std::chrono_literals;

// The one target that gets the JSON record; the same path without its query is answered with not
// found.
constexpr char replyTarget[] = "/HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US";

// The launch used by both fixtures: argv[0] as the usage line names it, the caller's options after
// it, and both output streams as files in the scratch folder. SIGTERM is what the ChildProcess
// destructor sends. The environment is left empty, so the service runs with no variables at all.
Launch serviceLaunch(const ScratchFolder& scratch, const std::vector<std::string>& options)
{
    Launch launch;
    launch.program = DAYBRIM_SAMPLE_SERVICE;
    launch.arguments = {"daybrim-sample-service"};
    launch.arguments.insert(launch.arguments.end(), options.begin(), options.end());
    launch.standardOutput = scratch / "stdout.txt";
    launch.standardError = scratch / "stderr.txt";
    launch.stopSignal = SIGTERM;
    return launch;
}

// The service on a free port, for one test.
class SampleService {
public:
    explicit SampleService(std::vector<std::string> options)
    {
        // Port 0 makes the service take any free port, so tests never collide on 18080. The real
        // origin is read back from the start line.
        options.insert(options.end(), {"--port", "0"});
        const Launch launch = serviceLaunch(scratch_, options);
        service_ = std::make_unique<ChildProcess>(launch);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string out;
        // The start line appears only once the service listens. Until then the file is empty or
        // holds part of the line, so it is polled until a newline shows up, for at most 10
        // seconds.
        while ((out = readFileText(launch.standardOutput)).find('\n') == std::string::npos) {
            // waitFor yields a status only once the child has ended, so a service that exits early
            // fails at once instead of after the deadline. Each call is also the 20 ms pause
            // between reads.
            if (service_->waitFor(20ms) || std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("the service did not start: " + readFileText(launch.standardError));
            }
        }
        const std::string prefix = "serving on ";
        if (!out.starts_with(prefix) || !out.ends_with("/\n")) throw std::runtime_error("unexpected start line: " + out);
        origin_ = out.substr(prefix.size(), out.size() - prefix.size() - 2);
    }

    // The content at the target (path and query, as sent), or none for a status of 400 or above.
    std::optional<std::string> get(const std::string& target) const
    {
        const auto url = platform::urlFromText(origin_ + target);
        if (!url) throw std::runtime_error("not a URL: " + origin_ + target);
        // The limit is 256 MiB (256 << 20 bytes), far above the largest picture asked for here,
        // which is 300001 bytes.
        const auto bytes = platform::contentsOfUrl(*url, std::size_t{256} << 20);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }

private:
    // Declared first so it is destroyed last: the child is stopped and reaped before the folder
    // holding its output files is destroyed.
    ScratchFolder scratch_;
    std::unique_ptr<ChildProcess> service_;
    std::string origin_;  // "http://127.0.0.1:<port>"
};

TEST(SampleService, RepliesWithARecordNamingTheSamplePicture)
{
    const SampleService service({});
    const auto reply = service.get(replyTarget);
    ASSERT_TRUE(reply);
    const auto json = nlohmann::json::parse(*reply);
    EXPECT_EQ(json.at("images").at(0).at("urlbase"), "/sample/daybrim");
}

struct PictureCase {
    std::string name;
    std::vector<std::string> options;
    std::optional<std::size_t> bytes;  // none: the sample JPEG
};

// Lets gtest print the case name in failure messages instead of the raw fields.
void PrintTo(const PictureCase& picture, std::ostream* out) { *out << picture.name; }

class SamplePicture : public ::testing::TestWithParam<PictureCase> {};

// Prepared sizes and the others alike, in the tool's "//" form and in the single-slash one.
TEST_P(SamplePicture, IsTheSameAtEverySize)
{
    const SampleService service(GetParam().options);
    const auto picture = service.get("//sample/daybrim_1920x1080.jpg");
    ASSERT_TRUE(picture);
    // With a byte count, only the length is checked. With the sample JPEG, only its first and last
    // two bytes are checked, so the exact encoding may change freely.
    if (GetParam().bytes) {
        EXPECT_EQ(picture->size(), *GetParam().bytes);
    } else {
        ASSERT_GT(picture->size(), 4U);
        EXPECT_EQ(picture->substr(0, 2), "\xFF\xD8") << "a JPEG starts with its start-of-image marker";
        EXPECT_EQ(picture->substr(picture->size() - 2), "\xFF\xD9") << "and ends with its end-of-image marker";
    }
    // 2880x1754 and 1440x900 are prepared only in the last case; elsewhere they come from a fresh
    // copy per request. Either way, each must match the 1920x1080 reply byte for byte, as must the
    // single-slash form.
    for (const char* target : {"//sample/daybrim_2880x1754.jpg", "//sample/daybrim_1440x900.jpg",
                               "/sample/daybrim_1920x1080.jpg"}) {
        EXPECT_EQ(service.get(target), picture) << target;
    }
}

// The lambda turns each case name into the test name, so names must be valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Options, SamplePicture,
    ::testing::Values(PictureCase{"SampleJpeg", {}, std::nullopt},
                      PictureCase{"ChosenByteCount", {"--picture-bytes", "300001"}, 300001},
                      PictureCase{"ChosenByteCountAndPreparedSizes",
                                  {"--picture-bytes", "5000", "--size", "2880x1754", "--size", "1440x900"}, 5000}),
    [](const auto& info) { return info.param.name; });

TEST(SampleService, AnswersNotFoundForEverythingElse)
{
    const SampleService service({});
    // The bare name without a size, a size that is not WxH, the path without its query and the
    // root are all outside what is served.
    for (const char* target : {"/sample/other.jpg", "//sample/daybrim.jpg", "//sample/daybrim_big.jpg",
                               "/HPImageArchive.aspx", "/"}) {
        EXPECT_EQ(service.get(target), std::nullopt) << target;
    }
}

// bench/run reads the connections of one run from here: they must be counted, not requests.
TEST(SampleService, StatsCountTheConnectionsAndRequestsTheStatsRequestIncluded)
{
    // A small picture keeps the two picture replies short; only the counts matter here.
    const SampleService service({"--picture-bytes", "1000"});
    ASSERT_TRUE(service.get(replyTarget));
    ASSERT_TRUE(service.get("//sample/daybrim_1920x1080.jpg"));
    ASSERT_TRUE(service.get("//sample/daybrim_1920x1080.jpg"));
    // One record, two pictures and this request make 4 requests. Expecting 1 connection means all
    // four shared one kept-alive connection.
    EXPECT_EQ(service.get("/stats"), "connections 1 requests 4\n");
}

struct UsageCase {
    std::string name;
    std::vector<std::string> arguments;
};

void PrintTo(const UsageCase& usage, std::ostream* out) { *out << usage.name; }

class SampleServiceUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(SampleServiceUsage, RefusesArgumentsOutsideIt)
{
    // Declared before the child, so it outlives the child's output files.
    const ScratchFolder scratch;
    // A free port first, so that a service that starts after all meets no other on 18080.
    std::vector<std::string> arguments = {"--port", "0"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const Launch launch = serviceLaunch(scratch, arguments);
    ChildProcess service(launch);
    // A refused command line ends the service at once. A status of none after 10 s means it was
    // still running and presumably serving.
    const std::optional<int> status = service.waitFor(10s);
    ASSERT_TRUE(status) << "the service started anyway";
    // Exit code 2 marks a usage error; describeWaitStatus puts any other ending into the failure
    // message.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << describeWaitStatus(*status);
    EXPECT_TRUE(readFileText(launch.standardError).starts_with("usage: daybrim-sample-service"));
    // Empty standard output shows the start line was never written, so the service never listened.
    EXPECT_EQ(readFileText(launch.standardOutput), "");
}

// Each case follows "--port 0". A lone "--port" or "serve" makes the count odd. 65536 overflows
// std::uint16_t, and "-1" is refused by the unsigned parse. "18080x" and "many" are not whole
// numbers, "1920" and "0x1080" fail the size pattern, and "--colour" is no option.
INSTANTIATE_TEST_SUITE_P(Arguments, SampleServiceUsage,
                         ::testing::Values(UsageCase{"OptionWithoutItsValue", {"--port"}},
                                           UsageCase{"PortBeyond65535", {"--port", "65536"}},
                                           UsageCase{"NegativePort", {"--port", "-1"}},
                                           UsageCase{"PortWithTrailingText", {"--port", "18080x"}},
                                           UsageCase{"ByteCountNotANumber", {"--picture-bytes", "many"}},
                                           UsageCase{"SizeWithoutHeight", {"--size", "1920"}},
                                           UsageCase{"SizeOfNoWidth", {"--size", "0x1080"}},
                                           UsageCase{"UnknownOption", {"--colour", "red"}},
                                           UsageCase{"PlainWord", {"serve"}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace daybrim::test
