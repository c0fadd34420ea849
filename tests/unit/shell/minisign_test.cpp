// Installer signatures: only a prehashed signature by the build's key over the very bytes passes.
#include "shell/update/minisign.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "update_fixture.h"

namespace {

using update_test::MinisignKey;
using update_test::ScratchDir;
using update_test::write_file;

// Signs real files with freshly made keys and checks which signatures the verifier lets through.
// Two key pairs share one scratch directory: one plays the key in the build, the other a foreign
// signer. In the table a prepare step signs the file and may also alter the file, the signature
// text or the key, and verify_path then hands the outcome to the verifier. The second test feeds
// the signer's output to the two parsers alone.
struct Keys {
  // Must stay the first member: members are built in order of declaration, and both keys take
  // dir.path().
  ScratchDir dir;
  MinisignKey publisher{dir.path(), "publisher"};
  MinisignKey stranger{dir.path(), "stranger"};
};

std::expected<void, std::string> verify_path(const std::filesystem::path& file, std::string_view key,
                                             std::string_view sig) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // EXPECT rather than ASSERT, because a fatal assertion can return only from a void function.
  EXPECT_GE(fd, 0);
  auto result = shell::verify_minisign_file(fd, key, sig);
  ::close(fd);
  return result;
}

// Replaces the trusted comment line of a .minisig text.
std::string with_trusted_comment(const std::string& sig, const std::string& comment) {
  // The search starts after the first line, since that line's "untrusted comment: " also contains
  // the text looked for and would be changed instead.
  const auto start = sig.find("trusted comment: ", sig.find('\n'));
  const auto end = sig.find('\n', start);
  return sig.substr(0, start) + "trusted comment: " + comment + sig.substr(end);
}

TEST(Minisign, AcceptsOnlyTheBuildKeysPrehashedSignatureOverTheSameBytes) {
  Keys keys;
  const auto file = keys.dir.path() / "velmo.AppImage";
  // Larger than one read block, so that the digest is streamed over several reads.
  const std::string content = std::string(3 << 20, 'x') + "tail";

  struct Case {
    const char* name;
    std::function<std::string(std::string& key)> prepare;  // signs; may change file or key
    const char* error;                                      // nullptr: passes
  };
  const Case cases[] = {
      {"signed by the build key", [&](std::string&) { return keys.publisher.sign(file); }, nullptr},
      {"one byte changed after signing",
       [&](std::string&) {
         auto sig = keys.publisher.sign(file);
         // Only the last byte differs, "tail" becoming "taiT", and the length stays the same, so
         // the digest must cover the file to its very end to notice.
         write_file(file, content.substr(0, content.size() - 1) + "T");
         return sig;
       },
       "signature does not match the file"},
      {"signed by another key", [&](std::string&) { return keys.stranger.sign(file); }, "signature by another key"},
      {"trusted comment changed",
       [&](std::string&) { return with_trusted_comment(keys.publisher.sign(file), "velmo 99.0 (trust me)"); },
       "trusted comment does not match the signature"},
      {"legacy signature", [&](std::string&) { return keys.publisher.sign(file, "-l"); },
       "legacy signature not accepted"},
      {"no signature", [&](std::string&) { return std::string(); }, "no signature"},
      {"no key in the build",
       [&](std::string& key) {
         key.clear();
         return keys.publisher.sign(file);
       },
       "no update key in this build"},
      {"signature text cut short",
       [&](std::string&) {
         auto sig = keys.publisher.sign(file);
         return sig.substr(0, sig.find("trusted comment"));
       },
       "signature is malformed"},
      {"key line that is not a key", [&](std::string& key) {
         key = "RWQ=";
         return keys.publisher.sign(file);
       },
       "public key is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file and the key are set afresh for each case, because an earlier prepare may have
    // changed the file. Signing has to come after this write and before the check.
    write_file(file, content);
    std::string key = keys.publisher.public_line();
    const std::string sig = c.prepare(key);
    const auto result = verify_path(file, key, sig);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      // Fatal, because error() may not be read from a result that holds a value. A failure here
      // also ends the loop, so later cases do not run.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(Minisign, ParsesTheToolsFormats) {
  Keys keys;
  const auto file = keys.dir.path() / "velmo.deb";
  write_file(file, "package");
  const auto key = shell::parse_minisign_public_key(keys.publisher.public_line());
  ASSERT_TRUE(key.has_value()) << key.error();
  const auto sig = shell::parse_minisign_signature(keys.publisher.sign(file, "", "timestamp:1 file:velmo.deb"));
  ASSERT_TRUE(sig.has_value()) << sig.error();
  EXPECT_EQ(sig->key_id, key->key_id);
  // The algorithm is a pair of bytes and case matters: "ED" marks a prehashed signature, "Ed" a
  // legacy one.
  EXPECT_EQ(std::string(sig->algorithm.begin(), sig->algorithm.end()), "ED");
  EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:velmo.deb");
}

}  // namespace
