// The office code: what is encoded comes back, and each kind of damage is told apart.
#include <gtest/gtest.h>
#include <haulvane/office_code.h>

#include <numeric>

namespace haulvane::office_code {
namespace {

OfficeCode sample(std::string host = "192.168.1.20", std::uint16_t port = 47110) {
  OfficeCode code;
  code.host = std::move(host);
  code.port = port;
  // Fills the 32 bytes with 0xC0 to 0xDF, all different, so a byte lost or moved in decoding
  // shows.
  std::iota(code.fingerprint.begin(), code.fingerprint.end(), std::uint8_t{0xC0});
  return code;
}

// The symbols of a code without the hyphens.
std::string symbolsOf(const std::string& text) {
  std::string symbols;
  // Starts after the slash because a host name may hold hyphens of its own.
  for (const char c : text.substr(text.find('/') + 1)) {
    if (c != '-') symbols += c;
  }
  return symbols;
}

TEST(OfficeCode, EncodesToOneGroupedLineAndDecodesBack) {
  // The hosts are all in lower case because decode() returns them that way; a capital letter would
  // make the comparison below fail. The IPv6 ones are given without brackets, which encode() adds
  // and decode() takes off again.
  for (const OfficeCode& code : {sample(), sample("office-pc.local", 443), sample("::1", 8443),
                                 sample("fe80::1ff:fe23:4567:890a", 1)}) {
    const std::string text = encode(code);
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    EXPECT_EQ(symbolsOf(text).size(), kSymbols) << text;
    const Decoded decoded = decode(text);
    ASSERT_TRUE(decoded.code) << text << ": " << decoded.message;
    EXPECT_EQ(*decoded.code, code) << text;
  }
  // The length checked below is 19 characters of address and slash, 56 symbols and 13 hyphens
  // between the 14 groups, 88 in all.
  const std::string text = encode(sample());
  EXPECT_TRUE(text.starts_with("192.168.1.20:47110/")) << text;
  // Groups of four after the address.
  EXPECT_EQ(text.size(), std::string("192.168.1.20:47110/").size() + kSymbols + kSymbols / 4 - 1);
  EXPECT_TRUE(encode(sample("::1", 8443)).starts_with("[::1]:8443/"));
}

TEST(OfficeCode, ReadsWhatAPersonTypesOrPastes) {
  // The capitals go before the checksum is computed, since encode() writes the host in lower case.
  // Every variant must therefore decode to "office-pc".
  const std::string text = encode(sample("Office-PC", 47110));
  std::string typed;
  // tolower is undefined for negative values, which a plain char may hold, hence the cast.
  for (const char c : text) typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced = text;
  for (char& c : spaced) {
    // The pointer difference is the index of c. Just the hyphens after the slash become spaces;
    // the one in "office-pc" belongs to the address.
    if (c == '-' && spaced.find('/') < static_cast<std::size_t>(&c - spaced.data())) c = ' ';
  }
  std::string confusable = text;
  // Starts at the slash as well: O and l stand for 0 and 1 among the symbols, but in the port they
  // would make the address invalid.
  for (std::size_t i = confusable.find('/'); i < confusable.size(); ++i) {
    if (confusable[i] == '0') confusable[i] = 'O';
    if (confusable[i] == '1') confusable[i] = 'l';
  }
  for (const std::string& variant : {typed, spaced, "  " + text + "\n", confusable}) {
    const Decoded decoded = decode(variant);
    ASSERT_TRUE(decoded.code) << variant << ": " << decoded.message;
    EXPECT_EQ(decoded.code->host, "office-pc");
    EXPECT_EQ(decoded.code->fingerprint, sample().fingerprint);
  }
}

TEST(OfficeCode, TellsEachKindOfDamageApart) {
  const std::string good = encode(sample());
  const std::size_t slash = good.find('/');
  const std::string code = good.substr(slash + 1);
  std::string swapped = good;
  std::swap(swapped[slash + 1], swapped[slash + 2]);
  // Swapping two equal symbols changes nothing and the code would still decode, so the third
  // symbol is tried then. This sample begins with R3, so the first swap is enough.
  if (swapped == good) std::swap(swapped[slash + 1], swapped[slash + 3]);
  std::string lastChanged = good;
  // Both replacements are valid symbols, so the damage gets past the symbol check and is left for
  // the checksum to find.
  lastChanged.back() = lastChanged.back() == 'Z' ? 'Y' : 'Z';

  struct Case {
    const char* what;
    std::string text;
    Problem problem;
  };
  // decode() checks the address, then the symbols, then their number, then the checksum, and
  // reports the first problem. Each text is therefore sound up to the step it aims at: U and "!"
  // replace the last symbol instead of being added. Cutting five characters removes a hyphen and a
  // whole group, leaving 52 symbols.
  const std::vector<Case> cases{
      {"empty", "", Problem::NoSeparator},
      {"only the symbols", code, Problem::NoSeparator},
      {"no port", "192.168.1.20/" + code, Problem::BadAddress},
      {"port 0", "192.168.1.20:0/" + code, Problem::BadAddress},
      {"port too big", "192.168.1.20:65536/" + code, Problem::BadAddress},
      {"port with letters", "192.168.1.20:47a10/" + code, Problem::BadAddress},
      {"no host", ":47110/" + code, Problem::BadAddress},
      {"a host with a space", "office pc:47110/" + code, Problem::BadAddress},
      {"IPv6 without brackets", "fe80::1:47110/" + code, Problem::BadAddress},
      {"a U", good.substr(0, good.size() - 1) + "U", Problem::BadSymbol},
      {"a punctuation mark", good.substr(0, good.size() - 1) + "!", Problem::BadSymbol},
      {"nothing after the slash", good.substr(0, slash + 1), Problem::Truncated},
      {"the last group missing", good.substr(0, good.size() - 5), Problem::Truncated},
      {"one symbol missing", good.substr(0, good.size() - 1), Problem::Truncated},
      {"one symbol too many", good + "7", Problem::TooLong},
      {"a changed symbol", lastChanged, Problem::WrongChecksum},
      {"two symbols swapped", swapped, Problem::WrongChecksum},
      {"another port", "192.168.1.20:47111/" + code, Problem::WrongChecksum},
      {"another host", "192.168.1.21:47110/" + code, Problem::WrongChecksum},
  };
  for (const Case& c : cases) {
    const Decoded decoded = decode(c.text);
    EXPECT_FALSE(decoded.code) << c.what;
    EXPECT_EQ(decoded.problem, c.problem) << c.what << ": " << decoded.message;
    EXPECT_FALSE(decoded.message.empty()) << c.what;
  }

  // Any one symbol misread as any other is caught.
  const std::string symbols = symbolsOf(good);
  for (std::size_t at = 0; at < symbols.size(); ++at) {
    // Tries 56 positions with 31 wrong symbols each, 1736 codes. A changed symbol alters at most
    // five neighbouring bits, and a 24-bit CRC detects every such short run, so this holds for any
    // fingerprint.
    for (const char other : kAlphabet) {
      if (other == symbols[at]) continue;
      std::string damaged = symbols;
      damaged[at] = other;
      EXPECT_EQ(decode("192.168.1.20:47110/" + damaged).problem, Problem::WrongChecksum)
          << "symbol " << at << " as " << other;
    }
  }
}

}  // namespace
}  // namespace haulvane::office_code
