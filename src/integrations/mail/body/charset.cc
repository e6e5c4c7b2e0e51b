/*
 * Converts mail bytes in a labelled charset to UTF-8, failing rather than substituting characters
 * for bytes it cannot decode. Callers first turn a label into an encoding name with
 * encoding_for_label, then pass that name to decode_charset. That looks up the table row, returns
 * the bytes directly where they are already the right UTF-8, and otherwise hands them to ICU or a
 * small built-in decoder. The tables are constant and each ICU converter belongs to a single call,
 * so calls share no mutable state.
 */
#include "integrations/mail/body/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "domain/text/utf8.h"
#include "domain/text/case_mapping.h"
#include "integrations/mail/body/body_decoding.h"

namespace vurn::integrations::mail::body {
namespace {

using domain::text::ascii_iequals;

// How an encoding is decoded: an ICU converter, or one of the few decoders
// ICU has no converter for.
enum class Decoder { icu, iso_8859_16, x_user_defined, replacement };

// One row of the label table. The converter name is empty for rows whose decoder is not icu, and
// decode_with does not read it for them. The labels span refers to a constant array defined below,
// so copying a row never copies its labels.
struct Encoding {
  std::string_view name;       // the Encoding Standard's name
  std::string_view converter;  // ICU's canonical converter name
  Decoder decoder;
  std::span<const std::string_view> labels;
};

// Defines one named constant array per encoding, which gives the spans in kEncodings static
// storage to point at.
#define VURN_LABELS(id, ...) constexpr std::string_view id[] = {__VA_ARGS__};
VURN_LABELS(kUtf8, "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
            "x-unicode20utf8")
VURN_LABELS(kIbm866, "866", "cp866", "csibm866", "ibm866")
VURN_LABELS(kIso2, "csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592",
            "iso_8859-2", "iso_8859-2:1987", "l2", "latin2")
VURN_LABELS(kIso3, "csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593",
            "iso_8859-3", "iso_8859-3:1988", "l3", "latin3")
VURN_LABELS(kIso4, "csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594",
            "iso_8859-4", "iso_8859-4:1988", "l4", "latin4")
VURN_LABELS(kIso5, "csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5",
            "iso88595", "iso_8859-5", "iso_8859-5:1988")
VURN_LABELS(kIso6, "arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic",
            "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6",
            "iso88596", "iso_8859-6", "iso_8859-6:1987")
VURN_LABELS(kIso7, "csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7",
            "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek")
VURN_LABELS(kIso8, "csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e",
            "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual")
VURN_LABELS(kIso8I, "csiso88598i", "iso-8859-8-i", "logical")
VURN_LABELS(kIso10, "csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6",
            "latin6")
VURN_LABELS(kIso13, "iso-8859-13", "iso8859-13", "iso885913")
VURN_LABELS(kIso14, "iso-8859-14", "iso8859-14", "iso885914")
VURN_LABELS(kIso15, "csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9")
VURN_LABELS(kIso16, "iso-8859-16")
VURN_LABELS(kKoi8R, "cskoi8r", "koi", "koi8", "koi8-r", "koi8_r")
VURN_LABELS(kKoi8U, "koi8-ru", "koi8-u")
VURN_LABELS(kMacintosh, "csmacintosh", "mac", "macintosh", "x-mac-roman")
VURN_LABELS(kWin874, "dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620",
            "windows-874")
VURN_LABELS(kWin1250, "cp1250", "windows-1250", "x-cp1250")
VURN_LABELS(kWin1251, "cp1251", "windows-1251", "x-cp1251")
VURN_LABELS(kWin1252, "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
            "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987",
            "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252")
VURN_LABELS(kWin1253, "cp1253", "windows-1253", "x-cp1253")
VURN_LABELS(kWin1254, "cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9",
            "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254",
            "x-cp1254")
VURN_LABELS(kWin1255, "cp1255", "windows-1255", "x-cp1255")
VURN_LABELS(kWin1256, "cp1256", "windows-1256", "x-cp1256")
VURN_LABELS(kWin1257, "cp1257", "windows-1257", "x-cp1257")
VURN_LABELS(kWin1258, "cp1258", "windows-1258", "x-cp1258")
VURN_LABELS(kMacCyrillic, "x-mac-cyrillic", "x-mac-ukrainian")
VURN_LABELS(kGbk, "chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80",
            "gbk", "iso-ir-58", "x-gbk")
VURN_LABELS(kGb18030, "gb18030")
VURN_LABELS(kBig5, "big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5")
VURN_LABELS(kEucJp, "cseucpkdfmtjapanese", "euc-jp", "x-euc-jp")
VURN_LABELS(kIso2022Jp, "csiso2022jp", "iso-2022-jp")
VURN_LABELS(kShiftJis, "csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis",
            "windows-31j", "x-sjis")
VURN_LABELS(kEucKr, "cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean",
            "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949")
VURN_LABELS(kReplacement, "csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext",
            "iso-2022-kr", "replacement")
VURN_LABELS(kUtf16Be, "unicodefffe", "utf-16be")
VURN_LABELS(kUtf16Le, "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16",
            "utf-16le")
VURN_LABELS(kUserDefined, "x-user-defined")
#undef VURN_LABELS

// The Encoding Standard's label table. GBK decodes as gb18030 there, and
// ISO-8859-8-I as ISO-8859-8; Shift_JIS and EUC-KR are the Windows code
// pages 932 and 949.
constexpr Encoding kEncodings[] = {
    {"UTF-8", "UTF-8", Decoder::icu, kUtf8},
    {"IBM866", "ibm-866_P100-1995", Decoder::icu, kIbm866},
    {"ISO-8859-2", "ibm-912_P100-1995", Decoder::icu, kIso2},
    {"ISO-8859-3", "ibm-913_P100-2000", Decoder::icu, kIso3},
    {"ISO-8859-4", "ibm-914_P100-1995", Decoder::icu, kIso4},
    {"ISO-8859-5", "ibm-915_P100-1995", Decoder::icu, kIso5},
    {"ISO-8859-6", "ibm-1089_P100-1995", Decoder::icu, kIso6},
    {"ISO-8859-7", "ibm-9005_X110-2007", Decoder::icu, kIso7},
    {"ISO-8859-8", "ibm-5012_P100-1999", Decoder::icu, kIso8},
    {"ISO-8859-8-I", "ibm-5012_P100-1999", Decoder::icu, kIso8I},
    {"ISO-8859-10", "iso-8859_10-1998", Decoder::icu, kIso10},
    {"ISO-8859-13", "ibm-921_P100-1995", Decoder::icu, kIso13},
    {"ISO-8859-14", "iso-8859_14-1998", Decoder::icu, kIso14},
    {"ISO-8859-15", "ibm-923_P100-1998", Decoder::icu, kIso15},
    {"ISO-8859-16", "", Decoder::iso_8859_16, kIso16},
    {"KOI8-R", "ibm-878_P100-1996", Decoder::icu, kKoi8R},
    {"KOI8-U", "ibm-1168_P100-2002", Decoder::icu, kKoi8U},
    {"macintosh", "macos-0_2-10.2", Decoder::icu, kMacintosh},
    {"windows-874", "windows-874-2000", Decoder::icu, kWin874},
    {"windows-1250", "ibm-5346_P100-1998", Decoder::icu, kWin1250},
    {"windows-1251", "ibm-5347_P100-1998", Decoder::icu, kWin1251},
    {"windows-1252", "ibm-5348_P100-1997", Decoder::icu, kWin1252},
    {"windows-1253", "ibm-5349_P100-1998", Decoder::icu, kWin1253},
    {"windows-1254", "ibm-5350_P100-1998", Decoder::icu, kWin1254},
    {"windows-1255", "ibm-9447_P100-2002", Decoder::icu, kWin1255},
    {"windows-1256", "ibm-9448_X100-2005", Decoder::icu, kWin1256},
    {"windows-1257", "ibm-9449_P100-2002", Decoder::icu, kWin1257},
    {"windows-1258", "ibm-5354_P100-1998", Decoder::icu, kWin1258},
    {"x-mac-cyrillic", "macos-7_3-10.2", Decoder::icu, kMacCyrillic},
    {"GBK", "gb18030", Decoder::icu, kGbk},
    {"gb18030", "gb18030", Decoder::icu, kGb18030},
    {"Big5", "ibm-1375_P100-2008", Decoder::icu, kBig5},
    {"EUC-JP", "euc-jp-2007", Decoder::icu, kEucJp},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0", Decoder::icu, kIso2022Jp},
    {"Shift_JIS", "ibm-943_P15A-2003", Decoder::icu, kShiftJis},
    {"EUC-KR", "windows-949-2000", Decoder::icu, kEucKr},
    {"replacement", "", Decoder::replacement, kReplacement},
    {"UTF-16BE", "UTF-16BE", Decoder::icu, kUtf16Be},
    {"UTF-16LE", "UTF-16LE", Decoder::icu, kUtf16Le},
    {"x-user-defined", "", Decoder::x_user_defined, kUserDefined},
};

// ISO-8859-16 from 0xA0 up; below that it is ISO-8859-1.
constexpr std::array<char16_t, 96> kIso885916High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The ASCII white space that may surround a label; vertical tab is not part of it.
bool is_label_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Matches the table's name exactly, case included: "UTF-8" is found, "utf-8" is not. Callers
// therefore pass a name obtained from encoding_for_label, not a raw label. The pointer refers to
// the constant table and stays valid.
const Encoding* find_encoding(std::string_view name) {
  for (const Encoding& e : kEncodings) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// One code point per byte, from a table of its own.
template <class Map>
std::string decode_single_byte(std::string_view bytes, Map map) {
  std::string out;
  // A lower bound: each byte yields at least one UTF-8 byte, and the string grows when characters
  // need more.
  out.reserve(bytes.size());
  // The cast matters where char is signed: byte 0xA4 would otherwise reach the map as a negative
  // number and miss its range tests.
  for (char byte : bytes) domain::text::append_utf8(out, map(static_cast<unsigned char>(byte)));
  return out;
}

// Lets unique_ptr close the converter on each early return of decode_with_icu.
struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Decodes in two steps, bytes to UTF-16 by the converter and then UTF-16 to UTF-8. An error in
// either step fails the whole text, so no partly decoded result is returned; the one exception is
// an incomplete last sequence when allow_cut_end is set.
Result<std::string> decode_with_icu(const Encoding& e, std::string_view bytes, bool allow_cut_end) {
  // ICU takes string lengths as int32_t. At the limit of 1,073,741,823 bytes, two units per byte
  // make 2,147,483,646, which still fits.
  if (bytes.size() > INT32_MAX / 2) return fail(kInvalidCharsetData);
  UErrorCode status = U_ZERO_ERROR;
  // ucnv_open needs a null-terminated name, which a string_view does not promise, hence the
  // temporary string.
  std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(std::string(e.converter).c_str(), &status));
  if (U_FAILURE(status)) return fail(kUnsupportedCharset);
  // ICU's default callback writes a substitute character for malformed input and carries on. The
  // stop callback makes such input surface as a failure status instead.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return fail(kUnsupportedCharset);

  // Any converter gives at most two UTF-16 units per input byte, plus what
  // it holds back at a chunk's end.
  const std::size_t capacity = bytes.size() * 2 + 16;
  std::unique_ptr<UChar[]> units(new UChar[capacity]);
  UChar* target = units.get();
  const char* source = bytes.data();
  // The flush argument is true because this is all the input. Without it the converter would
  // silently hold back an incomplete last sequence instead of reporting U_TRUNCATED_CHAR_FOUND.
  ucnv_toUnicode(converter.get(), &target, units.get() + capacity, &source,
                 bytes.data() + bytes.size(), nullptr, true, &status);
  // The units written before the cut are kept. For example, the UTF-16LE bytes 41 00 42 00 43 give
  // "AB" and the lone 43 is dropped; without allow_cut_end the same bytes fail.
  if (status == U_TRUNCATED_CHAR_FOUND && allow_cut_end) {
    status = U_ZERO_ERROR;  // the sequence was cut by the fetch bound
  }
  if (U_FAILURE(status)) return fail(kInvalidCharsetData);

  const auto length = static_cast<int32_t>(target - units.get());
  std::string out;
  int32_t needed = 0;
  status = U_ZERO_ERROR;
  // A first pass with no buffer only measures the output. U_BUFFER_OVERFLOW_ERROR is its normal
  // result for non-empty text, so that status is let through, while a real error such as an
  // unpaired surrogate still fails.
  u_strToUTF8(nullptr, 0, &needed, units.get(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return fail(kInvalidCharsetData);
  out.resize(static_cast<std::size_t>(needed));
  // Has to be cleared again: ICU functions return at once when the status they are given already
  // holds a failure, and the measuring pass usually leaves one.
  status = U_ZERO_ERROR;
  // The buffer is exactly as long as the text, so ICU has no room for a terminator. It reports
  // that as a warning, which U_FAILURE does not count; std::string keeps its own terminator.
  u_strToUTF8(out.data(), needed, nullptr, units.get(), length, &status);
  if (U_FAILURE(status)) return fail(kInvalidCharsetData);
  return out;
}

// Whether `tail` (one to three bytes) begins a well-formed UTF-8 sequence
// that the end of the bytes cut short.
bool is_cut_utf8_sequence(std::string_view tail) {
  // UTF-8 sequences have at most four bytes, so a cut one leaves one to three. A longer tail means
  // the error lies before the end.
  if (tail.empty() || tail.size() > 3) return false;
  const domain::text::SequenceLead lead = domain::text::sequence_lead(static_cast<unsigned char>(tail[0]));
  // The lead byte must be able to start a sequence, and the tail must be shorter than that
  // sequence; a tail of full length was rejected for another reason than the cut.
  if (lead.length == 0 || tail.size() >= lead.length) return false;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    const auto b = static_cast<unsigned char>(tail[i]);
    // The second byte has to lie in the range its lead byte allows, while later bytes only need
    // the continuation form 10xxxxxx. For F0 9F 98 the length is 4, 9F is checked against the
    // lead's range and 98 as a continuation, so the tail counts as cut.
    if (i == 1 ? (b < lead.low || b > lead.high) : (b & 0xC0) != 0x80) return false;
  }
  return true;
}

// UTF-8 and ASCII bytes read as windows-1252 come out as they went in: no
// converter needed. None when the converter must judge the bytes.
std::optional<std::string> unchanged_text(const Encoding& e, std::string_view bytes, bool cut_end) {
  if (e.name == "UTF-8") {
    // The length of the well-formed start. For 41 E2 82 it is 1, and with cut_end the tail E2 82
    // is an unfinished three-byte sequence, so the result is "A". Without cut_end the bytes go on
    // to the converter, which rejects them.
    const std::size_t valid = domain::text::valid_utf8_prefix(bytes);
    if (valid == bytes.size()) return std::string(bytes);
    if (cut_end && is_cut_utf8_sequence(bytes.substr(valid))) return std::string(bytes.substr(0, valid));
  } else if (e.name == "windows-1252" && domain::text::ascii_end(bytes, 0) == bytes.size()) {
    // Labels such as "us-ascii" and "iso-8859-1" map to windows-1252, so plain ASCII mail under
    // them takes this shortcut.
    return std::string(bytes);
  }
  return std::nullopt;
}

// Picks the decoder named by the table row. cut_end matters only to ICU: the two single-byte
// decoders have no sequence that could be cut, and the replacement decoder rejects every non-empty
// input.
Result<std::string> decode_with(const Encoding& e, std::string_view bytes, bool cut_end) {
  switch (e.decoder) {
    case Decoder::icu:
      return decode_with_icu(e, bytes, cut_end);
    case Decoder::iso_8859_16:
      return decode_single_byte(bytes, [](unsigned char b) -> char32_t {
        // The table starts at 0xA0, so byte 0xA4 reads entry 4, U+20AC, the euro sign.
        return b < 0xA0 ? b : kIso885916High[b - 0xA0];
      });
    case Decoder::x_user_defined:
      return decode_single_byte(bytes, [](unsigned char b) -> char32_t {
        // The upper half maps to private-use code points: 0x80 becomes U+F780 and 0xFF becomes
        // U+F7FF.
        return b < 0x80 ? b : 0xF780 + (b - 0x80);
      });
    case Decoder::replacement:
      // Its decoder gives one error for any input at all.
      if (!bytes.empty()) return fail(kInvalidCharsetData);
      return std::string();
  }
  // Each enumerator returns above, so this is reached only for a value outside the enum.
  return fail(kUnsupportedCharset);
}

}  // namespace

// Trims the label and compares it without regard to ASCII case, so " Latin1 " gives
// "windows-1252". An empty or unknown label gives none. The returned view points at a string
// literal in the table and does not depend on the argument's lifetime.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_label_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_label_space(label.back())) label.remove_suffix(1);
  // The first row that lists the label wins, so a label added to two rows would resolve to the
  // earlier one.
  for (const Encoding& e : kEncodings) {
    for (std::string_view known : e.labels) {
      if (ascii_iequals(known, label)) return e.name;
    }
  }
  return std::nullopt;
}

// Expects an encoding name, not a label: "latin1" fails here as unsupported although
// encoding_for_label knows it. With cut_end an incomplete last sequence is dropped instead of
// failing the text.
Result<std::string> decode_charset(std::string_view encoding, std::string_view bytes, bool cut_end) {
  const Encoding* e = find_encoding(encoding);
  if (e == nullptr) return fail(kUnsupportedCharset);
  if (auto same = unchanged_text(*e, bytes, cut_end)) return std::move(*same);
  return decode_with(*e, bytes, cut_end);
}

// Like decode_charset but without the unchanged_text shortcut, so even valid UTF-8 or pure ASCII
// goes through the ICU converter.
Result<std::string> decode_charset_converted(std::string_view encoding, std::string_view bytes, bool cut_end) {
  const Encoding* e = find_encoding(encoding);
  if (e == nullptr) return fail(kUnsupportedCharset);
  return decode_with(*e, bytes, cut_end);
}

}  // namespace vurn::integrations::mail::body
