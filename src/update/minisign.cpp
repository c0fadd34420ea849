// Checks a file against a minisign signature made by the publisher's key (the format of the
// `minisign` tool), so that only installers the publisher signed are ever started.
#include "shell/update/minisign.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <gcrypt.h>
#include <unistd.h>

#include "shell/update/base64.h"

namespace shell {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::array<std::uint8_t, 2> KEY_ALGORITHM = {'E', 'd'};
constexpr std::array<std::uint8_t, 2> PREHASHED = {'E', 'D'};
constexpr std::array<std::uint8_t, 2> LEGACY = {'E', 'd'};
constexpr std::size_t READ_BLOCK = 1 << 20;

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
struct MdClose {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;
using Md = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdClose>;

// libgcrypt is in the process already (the Secret Service client loads it), so the check costs
// no library at start-up. Whoever uses it first sets it up; the Secret Service client does so
// only when nobody has finished that, so only the version check is made here, once.
bool gcrypt_ready() {
  static const bool ready =
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) || gcry_check_version(GCRYPT_VERSION) != nullptr;
  return ready;
}

Sexp build_sexp(const char* format, auto... args) {
  gcry_sexp_t out = nullptr;
  if (gcry_sexp_build(&out, nullptr, format, args...) != 0) return nullptr;
  return Sexp(out);
}

// Decodes a base64 line that must hold exactly `N` bytes.
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> decode_exact(std::string_view line,
                                                                      std::string_view what) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != N) return std::unexpected(std::string(what) + " is malformed");
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Splits off the next line; a line may end in CR LF.
std::string_view next_line(std::string_view& text) {
  const auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& sig,
                    const std::uint8_t* msg, std::size_t len) {
  if (!gcrypt_ready()) return false;
  Sexp public_key = build_sexp("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                               static_cast<int>(key.size()), key.data());
  Sexp signature = build_sexp("(sig-val (eddsa (r %b) (s %b)))", 32, sig.data(), 32, sig.data() + 32);
  // Pure Ed25519: the message itself, hashed inside the scheme with SHA-512.
  Sexp data = build_sexp("(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(len), msg);
  if (!public_key || !signature || !data) return false;
  return gcry_pk_verify(signature.get(), data.get(), public_key.get()) == 0;
}

// The BLAKE2b-512 digest of the whole file, read in blocks from its start.
std::expected<std::array<std::uint8_t, 64>, std::string> blake2b_file(int fd) {
  gcry_md_hd_t raw = nullptr;
  if (!gcrypt_ready() || gcry_md_open(&raw, GCRY_MD_BLAKE2B_512, 0) != 0)
    return std::unexpected(std::string("digest unavailable"));
  Md md(raw);
  std::vector<std::uint8_t> block(READ_BLOCK);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, block.data(), block.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot read the file: ") + std::strerror(errno));
    }
    if (n == 0) break;
    gcry_md_write(md.get(), block.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  const unsigned char* out = gcry_md_read(md.get(), GCRY_MD_BLAKE2B_512);
  if (!out) return std::unexpected(std::string("digest failed"));
  std::array<std::uint8_t, 64> digest{};
  std::copy_n(out, digest.size(), digest.begin());
  return digest;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view line) {
  auto bytes = decode_exact<42>(line, "public key");
  if (!bytes) return std::unexpected(bytes.error());
  if (!std::equal(KEY_ALGORITHM.begin(), KEY_ALGORITHM.end(), bytes->begin()))
    return std::unexpected(std::string("public key is not an Ed25519 key"));
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto untrusted = next_line(text);
  const auto sig_line = next_line(text);
  const auto trusted = next_line(text);
  const auto global_line = next_line(text);
  if (!untrusted.starts_with(UNTRUSTED_PREFIX) || !trusted.starts_with(TRUSTED_PREFIX))
    return std::unexpected(std::string("signature is malformed"));
  auto sig = decode_exact<74>(sig_line, "signature");
  if (!sig) return std::unexpected(sig.error());
  auto global = decode_exact<64>(global_line, "global signature");
  if (!global) return std::unexpected(global.error());
  MinisignSignature out;
  std::copy_n(sig->begin(), 2, out.algorithm.begin());
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(trusted.substr(TRUSTED_PREFIX.size()));
  out.global_signature = *global;
  return out;
}

std::expected<void, std::string> verify_minisign_file(int fd, std::string_view public_key_line,
                                                      std::string_view signature_text) {
  if (public_key_line.empty()) return std::unexpected(std::string("no update key in this build"));
  if (signature_text.empty()) return std::unexpected(std::string("no signature"));
  auto key = parse_minisign_public_key(public_key_line);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  if (sig->key_id != key->key_id) return std::unexpected(std::string("signature by another key"));
  if (sig->algorithm == LEGACY)
    return std::unexpected(std::string("legacy signature not accepted"));
  if (sig->algorithm != PREHASHED)
    return std::unexpected(std::string("unknown signature algorithm"));
  auto digest = blake2b_file(fd);
  if (!digest) return std::unexpected(digest.error());
  if (!ed25519_verify(key->key, sig->signature, digest->data(), digest->size()))
    return std::unexpected(std::string("signature does not match the file"));
  // The trusted comment is bound to the file's signature; without this check it could be
  // rewritten by anyone.
  std::vector<std::uint8_t> global_msg(sig->signature.begin(), sig->signature.end());
  global_msg.insert(global_msg.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (!ed25519_verify(key->key, sig->global_signature, global_msg.data(), global_msg.size()))
    return std::unexpected(std::string("trusted comment does not match the signature"));
  return {};
}

}  // namespace shell
