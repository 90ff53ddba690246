// Small PDF files written by the tests themselves: pages with text in the
// standard Helvetica font, pages that only draw, and a copy locked with a user
// password (the standard security handler, revision 2: 40-bit RC4 keys made
// with MD5, as PDF 1.4 readers expect).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace tovrin::notebooks::testing {

struct PdfPage {
  // Text drawn on the page, one Tj operation per line; none draws a filled
  // square instead, so the page has content but no text.
  std::optional<std::vector<std::string>> lines;
};

// Builds the whole file in memory: build() collects object bodies in objects_ through add() and
// addStream(), then writes them out with their byte offsets. An instance serves one document,
// because objects_ and key_ keep what a build left in them; document() therefore makes a new one
// for each call.
class PdfFixture {
 public:
  static std::string document(const std::vector<PdfPage>& pages, const std::string& userPassword = "") {
    PdfFixture pdf;
    return pdf.build(pages, userPassword);
  }

  // Binary mode matters: a newline translated on the way out would shift the bytes and make the
  // cross-reference offsets wrong.
  static void write(const std::filesystem::path& file, const std::vector<PdfPage>& pages,
                    const std::string& userPassword = "") {
    std::ofstream(file, std::ios::binary) << document(pages, userPassword);
  }

 private:
  using Bytes = std::string;

  static Bytes md5(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
    return Bytes(reinterpret_cast<const char*>(digest), size);
  }

  // RC4 is its own inverse and keeps the length of the data. The key must not be empty, since the
  // key schedule takes an index modulo its size.
  static Bytes rc4(const Bytes& key, const Bytes& data) {
    std::array<unsigned char, 256> s{};
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
      j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
      std::swap(s[i], s[j]);
    }
    Bytes out(data.size(), '\0');
    for (std::size_t n = 0, i = 0, j = 0; n < data.size(); ++n) {
      i = (i + 1) & 0xFF;
      j = (j + s[i]) & 0xFF;
      std::swap(s[i], s[j]);
      out[n] = static_cast<char>(data[n] ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
  }

  // Gives exactly 32 bytes: a longer password is cut, a shorter one is filled from the start of
  // the padding, so "abc" takes 29 padding bytes and "" takes all 32.
  static Bytes padded(const std::string& password) {
    static const unsigned char padding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                              0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                              0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    Bytes out = password.substr(0, 32);
    out.append(reinterpret_cast<const char*>(padding), 32 - out.size());
    return out;
  }

  // The unsigned loop variable keeps bytes from 0x80 up from giving a negative digit index.
  static std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (unsigned char byte : bytes) {
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
    return out + ">";
  }

  static std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  // An empty list of lines is not the same as none: it gives a text block that draws nothing.
  // Lines start at height 720 and each T* moves down by 18, so the second is at 702.
  static std::string contentOf(const PdfPage& page) {
    if (!page.lines) return "0 0 1 rg 100 100 200 200 re f\n";
    std::string content = "BT /F1 14 Tf 72 720 Td 18 TL\n";
    for (const std::string& line : *page.lines) content += "(" + escaped(line) + ") Tj T*\n";
    return content + "ET\n";
  }

  // Returns the object's number, counted from 1: object n is objects_[n - 1].
  int add(const std::string& body) {
    objects_.push_back(body);
    return static_cast<int>(objects_.size());
  }

  // A stream object; its data is encrypted with the object's key when the
  // file is encrypted.
  int addStream(const std::string& data) {
    // The key depends on the object's number, so the number is worked out before add() assigns it;
    // nothing may be added in between.
    const int number = static_cast<int>(objects_.size()) + 1;
    const Bytes stored = key_.empty() ? data : rc4(objectKey(number), data);
    return add("<< /Length " + std::to_string(stored.size()) + " >>\nstream\n" + stored + "\nendstream");
  }

  // The file key is followed by three bytes of object number, low byte first, and two zero bytes
  // for generation 0, matching the "0 obj" that build() writes. A 5-byte file key gives a 10-byte
  // object key.
  Bytes objectKey(int number) const {
    Bytes seed = key_;
    seed += static_cast<char>(number & 0xFF);
    seed += static_cast<char>((number >> 8) & 0xFF);
    seed += static_cast<char>((number >> 16) & 0xFF);
    seed += '\0';
    seed += '\0';
    return md5(seed).substr(0, key_.size() + 5);
  }

  std::string build(const std::vector<PdfPage>& pages, const std::string& userPassword) {
    // Readers derive the key from the ID in the trailer, so the same bytes must go into both the
    // seed and /ID.
    const Bytes fileID = md5("tovrin test document");
    std::string encrypt;
    if (!userPassword.empty()) {
      const std::int32_t permissions = -4;  // every permission
      const Bytes owner = rc4(md5(padded("owner-" + userPassword)).substr(0, 5), padded(userPassword));
      Bytes seed = padded(userPassword) + owner;
      // Low byte first: -4 adds FC FF FF FF.
      for (int shift = 0; shift < 32; shift += 8) seed += static_cast<char>((permissions >> shift) & 0xFF);
      seed += fileID;
      // Must be set before the first addStream(), which leaves data plain while key_ is empty.
      key_ = md5(seed).substr(0, 5);
      const Bytes user = rc4(key_, padded(""));
      encrypt = "<< /Filter /Standard /V 1 /R 2 /O " + hex(owner) + " /U " + hex(user) + " /P " +
                std::to_string(permissions) + " >>";
    }

    // 1 catalog, 2 page tree, 3 font, then a content stream and a page per page.
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("");  // the page tree, filled in once the pages are numbered
    add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (const PdfPage& page : pages) {
      const int content = addStream(contentOf(page));
      const int pageObject = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                                 std::to_string(content) + " 0 R >>");
      kids += std::to_string(pageObject) + " 0 R ";
    }
    // Object 2 is at index 1. With two pages, the contents are objects 4 and 6 and the pages 5 and
    // 7.
    objects_[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    const int encryptObject = encrypt.empty() ? 0 : add(encrypt);

    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t index = 0; index < objects_.size(); ++index) {
      offsets.push_back(out.size());
      out += std::to_string(index + 1) + " 0 obj\n" + objects_[index] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      // Each entry must be exactly 20 bytes, space and newline included; the array has one more
      // for the terminating null.
      char line[21];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root 1 0 R /ID [" + hex(fileID) +
           hex(fileID) + "]";
    if (encryptObject != 0) out += " /Encrypt " + std::to_string(encryptObject) + " 0 R";
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

  std::vector<std::string> objects_;
  Bytes key_;
};

}  // namespace tovrin::notebooks::testing
