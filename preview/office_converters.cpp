/*
 * Implements the three office converters on one path: ConvertWith checks the input, has
 * LibreOffice write it in another format into a scratch folder and passes that file to a reader
 * that fills the text. Word files become UTF-8 text cut to a number of characters, spreadsheets
 * become CSV parsed into cells, and presentations become flat OpenDocument XML whose slides are
 * walked with QXmlStreamReader.
 */
#include "preview/office_converters.h"

#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>
#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/error_codes.h"
#include "preview/office_runner.h"

namespace nuvarin::preview {

namespace fs = std::filesystem;

namespace {

// Runs LibreOffice on `input` in a scratch folder and hands the file it wrote
// to `read`, which fills the text.
template <typename Reader>
int32_t ConvertWith(const fs::path& input, const std::string& target, const std::function<bool()>& cancelled,
                    std::chrono::milliseconds limit, std::string& text, Reader read) {
  // Cleared first, so every failing return leaves the text empty.
  text.clear();
  std::string extension = ExtensionOf(input.filename().string());
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return kErrFileNotFound;
  if (!LooksLikeOfficeFile(input, extension)) return kErrInvalidParameter;
  // The scratch folder is removed when this function returns, so the reader has to run here, while
  // the converted file still exists.
  ScratchFolder scratch(fs::temp_directory_path(ec));
  fs::path output;
  int32_t rc = RunOfficeConversion(input, extension, target, scratch, OfficeRun{limit, cancelled}, output);
  if (rc != kOk) return rc;
  return read(output, text);
}

std::string ReadPrefix(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // A file shorter than the limit gives a shorter string, and one that cannot be opened gives an
  // empty string.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// The first `count` characters of UTF-8 text.
std::string FirstCharacters(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted, so the cut falls before a lead byte: for "aé b" and
    // count 2 the loop stops at the space, index 3, and returns "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen++ == count) break;
  }
  return std::string(text.substr(0, i));
}

// Fields of the first rows of comma-separated text with '"' quoting.
std::vector<std::vector<std::string>> CsvRows(std::string_view csv, size_t rows) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < csv.size() && out.size() < rows; ++i) {
    char c = csv[i];
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote, and commas and line breaks stay in the
      // field: a,"b""c" gives the fields a and b"c.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // CRLF counts as one row end, so Windows line ends give no empty rows.
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      out.push_back(std::move(row));
      row.clear();
    } else {
      field += c;
    }
  }
  // Text after the last line break still forms a row; a trailing line break adds no empty one.
  if ((!row.empty() || !field.empty()) && out.size() < rows) {
    row.push_back(std::move(field));
    out.push_back(std::move(row));
  }
  return out;
}

constexpr char kDrawNs[] = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr char kTextNs[] = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr char kOfficeNs[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr char kPresentationNs[] = "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0";

bool Is(const QXmlStreamReader& xml, const char* ns, const char* name) {
  return xml.namespaceUri() == QLatin1String(ns) && xml.name() == QLatin1String(name);
}

// Text of the paragraph the reader stands on (text:p or text:h), up to its end.
QString ParagraphText(QXmlStreamReader& xml) {
  QString text;
  // The paragraph's own start is depth 1; its end element brings depth to 0 and ends the loop,
  // leaving the reader on that end.
  int depth = 1;
  while (depth > 0 && !xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        // Annotations and notes are skipped whole, so their text does not mix into the paragraph.
        if (Is(xml, kOfficeNs, "annotation") || Is(xml, kTextNs, "note")) {
          xml.skipCurrentElement();
        } else if (Is(xml, kTextNs, "s")) {
          int count = xml.attributes().value(QLatin1String(kTextNs), QLatin1String("c")).toInt();
          // text:s stands for c spaces; a missing or invalid c reads as 0 and gives one space, and
          // c is capped at 1000, so c="3" gives three.
          text += QString(std::clamp(count, 1, 1000), QLatin1Char(' '));
          xml.skipCurrentElement();
        } else if (Is(xml, kTextNs, "tab")) {
          text += QLatin1Char('\t');
          xml.skipCurrentElement();
        } else if (Is(xml, kTextNs, "line-break")) {
          text += QLatin1Char('\n');
          xml.skipCurrentElement();
        } else {
          ++depth;
        }
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        break;
      case QXmlStreamReader::Characters:
        text += xml.text();
        break;
      default:
        break;
    }
  }
  return text;
}

// The text of one shape (the element the reader stands on), its paragraphs a
// line each; `hasText` tells whether it held any paragraph at all.
QString ShapeText(QXmlStreamReader& xml, bool& hasText) {
  QStringList paragraphs;
  int depth = 1;
  while (depth > 0 && !xml.atEnd()) {
    auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (Is(xml, kTextNs, "p") || Is(xml, kTextNs, "h")) {
        // ParagraphText returns on the paragraph's end element, so depth here is unchanged;
        // paragraphs nested in frames or boxes are found too, since other elements are entered.
        paragraphs << ParagraphText(xml);
      } else if (Is(xml, kPresentationNs, "notes") || Is(xml, kOfficeNs, "annotation")) {
        xml.skipCurrentElement();
      } else {
        ++depth;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  hasText = !paragraphs.isEmpty();
  return paragraphs.join(QLatin1Char('\n'));
}

// Shape texts of the first slides of a flat OpenDocument presentation.
int32_t SlidesText(const fs::path& path, std::string& text) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return kErrInvalidParameter;
  QXmlStreamReader xml(&file);
  QString out;
  int slides = 0;
  bool sawPresentation = false;
  // Pages count only after office:presentation has started, and the loop stops at the page after
  // the limit, so at most kSlideLimit slides are read.
  while (!xml.atEnd() && slides <= kSlideLimit) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (Is(xml, kOfficeNs, "presentation")) {
      sawPresentation = true;
    } else if (sawPresentation && Is(xml, kDrawNs, "page")) {
      if (++slides > kSlideLimit) break;
      // Each child of the slide is one shape; the slide's notes are not shown.
      while (xml.readNextStartElement()) {
        if (Is(xml, kPresentationNs, "notes")) {
          xml.skipCurrentElement();
          continue;
        }
        bool hasText = false;
        QString shape = ShapeText(xml, hasText);
        if (hasText) out += shape + QLatin1Char('\n');
      }
    }
  }
  // An output without office:presentation is refused as not a presentation.
  if (!sawPresentation) return kErrInvalidParameter;
  text = out.toStdString();
  return kOk;
}

}  // namespace

int32_t CWord::Convert(const fs::path& input, std::string& text) {
  return ConvertWith(input, "txt:Text (encoded):UTF8", cancelled_, timeLimit_, text,
                     [](const fs::path& output, std::string& out) {
                       // 2048 characters take at most 8192 bytes.
                       std::string bytes = ReadPrefix(output, kWordCharacters * 4 + 3);
                       std::string_view view(bytes);
                       // The UTF-8 byte order mark is dropped; the 3 extra bytes read make room
                       // for it.
                       if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
                       out = FirstCharacters(view, kWordCharacters);
                       return kOk;
                     });
}

int32_t CExcel::Convert(const fs::path& input, std::string& text) {
  // Comma-separated, '"' quoting, UTF-8, the cells as they are displayed.
  return ConvertWith(input, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", cancelled_,
                     timeLimit_, text, [](const fs::path& output, std::string& out) {
                       // At most 4 MiB of the CSV is read; CsvRows stops after kCellRows rows.
                       std::string csv = ReadPrefix(output, 4 << 20);
                       for (const auto& row : CsvRows(csv, kCellRows)) {
                         // Only the first kCellColumns fields of each row are appended, one after
                         // the other.
                         for (size_t c = 0; c < row.size() && c < static_cast<size_t>(kCellColumns); ++c) {
                           out += row[c];
                         }
                       }
                       return kOk;
                     });
}

int32_t CPPT::Convert(const fs::path& input, std::string& text) {
  return ConvertWith(input, "fodp", cancelled_, timeLimit_, text, SlidesText);
}

}  // namespace nuvarin::preview
