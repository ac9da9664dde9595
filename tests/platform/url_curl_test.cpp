#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace daybrim::platform {
namespace {

class WellFormedUrl : public testing::TestWithParam<std::string> {};

TEST_P(WellFormedUrl, IsAcceptedWithItsTextUnchanged)
{
    const auto url = urlFromText(GetParam());
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->text, GetParam());
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, WellFormedUrl, testing::Values(
    "http://127.0.0.1:18080/",
    "https://archive.example/",
    "https://archive.example",
    "http://archive.example:8080/pictures/sample-1_1920x1080.jpg",
    "https://archive.example/HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US",
    "https://archive.example/a%20b/%7Euser/%e2%82%ac",
    "HTTPS://Archive.Example//double//slashes/",
    "http://[::1]:8080/path#fragment",
    "http://user:pass@archive.example/",
    "http://[::1]/",
    "http://[::1]:8080/p",
    "http://u@[::1]/",
    "http://h/p#frag"));

class MalformedUrl : public testing::TestWithParam<std::string> {};

TEST_P(MalformedUrl, GivesNoUrl)
{
    EXPECT_FALSE(urlFromText(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Characters, MalformedUrl, testing::Values(
    "http://archive.example/a b.jpg",
    " http://archive.example/",
    "http://archive.example/\t",
    "http://archive.example/\n",
    std::string("http://archive.example/\0x", 25),
    "http://archive.example/\x7f",
    "http://archive.example/caf\xc3\xa9.jpg",
    "http://archive.example/\"",
    "http://archive.example/<",
    "http://archive.example/>",
    "http://archive.example/\\",
    "http://archive.example/^",
    "http://archive.example/`",
    "http://archive.example/{",
    "http://archive.example/|",
    "http://archive.example/}",
    "http://archive.example/%",
    "http://archive.example/%2",
    "http://archive.example/%zz",
    "http://archive.example/%2g.jpg"));

INSTANTIATE_TEST_SUITE_P(SchemeAndHost, MalformedUrl, testing::Values(
    "",
    "archive.example/picture.jpg",
    "//archive.example/picture.jpg",
    "/picture.jpg",
    "picture.jpg",
    "ftp://archive.example/picture.jpg",
    "file:///etc/passwd",
    "mailto:someone@archive.example",
    "http://",
    "http:///picture.jpg",
    "http:/archive.example/picture.jpg",
    "http:archive.example",
    "http://:8080/",
    "http://archive.example:99999/",
    "https//archive.example/"));

// '[' and ']' belong only around an IP-literal host; '#' starts the one fragment.
INSTANTIATE_TEST_SUITE_P(BracketsAndFragment, MalformedUrl, testing::Values(
    "http://h/a[1]",
    "http://h/a]",
    "http://h/a[",
    "http://h/?q=[x]",
    "http://h/#a[b]",
    "http://h/a#x#y",
    "http://h/a[1]#x#y",
    "http://[::1/",
    "http://[::1",
    "http://::1]/",
    "http://a[b]c/",
    "http://[::1]x/",
    "http://[::1]]/",
    "http://[[::1]/",
    "http://[::1]/[::2]",
    "http://[u]@h/",
    "http://u[1]:p@h/",
    "http://[::1]@h/",
    "http://u:[p]@[::1]/"));

}  // namespace
}  // namespace daybrim::platform
