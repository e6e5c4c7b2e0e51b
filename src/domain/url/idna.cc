#include "domain/url/idna.h"

#include <unicode/uidna.h>

#include <memory>

#include "domain/text/utf8.h"
#include "domain/url/host.h"

namespace vurn::domain::url {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// ICU documents a UTS #46 instance as immutable and safe to share.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
  }();
  return instance.get();
}

// Errors that the URL reading of UTS #46 does not apply: CheckHyphens and
// VerifyDnsLength are off.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return fail("IDNA processing is unavailable");
  if (!text::is_valid_utf8(domain) || domain.size() > INT32_MAX / 4) {
    return fail("URL host is not a valid domain");
  }
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info,
                                            &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
      return fail("URL host is not a valid domain");
    }
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return fail("URL host is empty");
    for (char c : out) {
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
        return fail("URL host contains a forbidden character");
      }
    }
    return out;
  }
  return fail("URL host is not a valid domain");
}

}  // namespace vurn::domain::url
