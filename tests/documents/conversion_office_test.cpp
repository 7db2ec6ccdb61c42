// The real converters: LibreOffice, pdftotext and the EPUB reader, on fixtures made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>

#include "common/files.h"
#include "test_env.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/converters.h"
#include "veltra/settings/settings_store.h"

namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;

// Writes the entries in the order given. It returns void because the ASSERT macros return from the
// function they stand in, so after a failure here the calling test still goes on.
void WriteZip(const std::string& path, const TEntries& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
    // entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    const zip_int64_t at = zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
    ASSERT_GE(at, 0);
    // EPUB and OpenDocument want this entry first and uncompressed, so that the type can be read
    // at a fixed place near the start of the file. The callers put it first in their lists.
    if (name == "mimetype")
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
  }
  // The archive is written only here, so errors in reading or compressing the entries show up at
  // this point.
  ASSERT_EQ(zip_close(zip), 0);
}

// The text goes into the XML as it is, so a caller has to escape "&" and "<" itself.
std::string Docx(const std::string& text) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
             "<w:body><w:p><w:r><w:t>") +
         text + "</w:t></w:r></w:p></w:body></w:document>";
}

// Three parts are enough for a readable document: the content types, the relationship that names
// the main part, and the main part itself with one paragraph.
void WriteDocx(const std::string& path, const std::string& text) {
  WriteZip(
      path,
      {{"[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
       {"_rels/.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
        "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", Docx(text)}});
}

// The manifest has to name both the package and content.xml, with the same media type in the
// mimetype entry and for the root. As in Docx, the text is not escaped.
void WriteOdt(const std::string& path, const std::string& text) {
  WriteZip(path,
           {{"mimetype", "application/vnd.oasis.opendocument.text"},
            {"META-INF/manifest.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
             "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:"
             "1.0\" manifest:version=\"1.2\"><manifest:file-entry manifest:full-path=\"/\" "
             "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
             "<manifest:file-entry manifest:full-path=\"content.xml\" "
             "manifest:media-type=\"text/xml\"/></manifest:manifest>"},
            {"content.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
             "<office:document-content "
             "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
             "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
             "<office:body><office:text><text:p>" +
                 text + "</text:p></office:text></office:body></office:document-content>"}});
}

// A one-page PDF with one line of Helvetica, offsets counted as written.
std::string Pdf(const std::string& text) {
  // The text becomes a PDF string in round brackets without escaping, so it must not hold a
  // backslash or an unbalanced bracket.
  const std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET\n";
  // The position in this list fixes the object number, and the references rely on it: "2 0 R" is
  // the second entry, "5 0 R" the content stream. A new object therefore belongs at the end.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R "
      ">> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte position where "n 0 obj" begins.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table has one entry more than there are objects, because object 0 is the head of the free
  // list: five objects give "0 6".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // A table entry must be exactly 20 bytes, as readers compute its position: 10 digits, a blank,
    // 5 digits, a blank, "n", a blank and the line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The title and the style rule are there to be ignored: neither may turn up in the extracted text.
std::string Chapter(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<head><title>Not text</title><style>p{}</style></head><body>" +
         body + "</body></html>";
}

// The spine is passed in as finished itemref elements, so the reading order can differ from the
// order of the files. A chapter's name serves as its id and its file name, and the hrefs are
// relative to the folder of content.opf.
void WriteEpub(const std::string& path, const TEntries& chapters, const std::string& spine) {
  TEntries entries = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" "
       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
       "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
       "</rootfiles></container>"}};
  std::string manifest;
  for (const auto& [name, content] : chapters) {
    manifest += "<item id=\"" + name + "\" href=\"text/" + name +
                ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    entries.emplace_back("OEBPS/text/" + name + ".xhtml", content);
  }
  entries.emplace_back("OEBPS/content.opf",
                       "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                       "version=\"3.0\"><manifest>" +
                           manifest + "</manifest><spine>" + spine + "</spine></package>");
  WriteZip(path, entries);
}

bool HaveOffice() {
  return CommandExists("soffice");
}

}  // namespace

TEST(ConversionReaders, EpubChaptersInSpineOrder) {
  TTempDir dir;
  const std::string book = dir / "book.epub";
  // The files and the manifest run one, two, while the spine runs two, one, so a reader that
  // ignored the spine would fail.
  WriteEpub(book,
            {{"one", Chapter("<h1>First</h1><p>Alpha &amp; <i>beta</i>.</p><p>Gamma</p>")},
             {"two", Chapter("<div><p>Second chapter.</p><script>no();</script></div>")}},
            "<itemref idref=\"two\"/><itemref idref=\"one\"/>");
  // A blank line separates chapters, headings and paragraphs get a line each, "&amp;" is decoded,
  // inline tags vanish and the script is left out.
  EXPECT_EQ(EpubText(book), "Second chapter.\n\nFirst\nAlpha & beta.\nGamma\n");

  // It starts with the zip signature, so a look at the first bytes alone would take it for a book.
  const std::string damaged = MakeFile(dir / "damaged.epub", "PK\x03\x04 not really a zip");
  EXPECT_EQ(EpubText(damaged), "");

  // A chapter that unpacks to far more than any book holds fails the whole book, quickly.
  const std::string bomb = dir / "bomb.epub";
  // The second chapter holds 80 MiB of one letter, which packs to less than 1 MiB. The first
  // chapter is fine, yet no part of it may be returned.
  WriteEpub(bomb,
            {{"one", Chapter("<p>Fine.</p>")},
             {"two", Chapter("<p>" + std::string(80u << 20, 'a') + "</p>")}},
            "<itemref idref=\"one\"/><itemref idref=\"two\"/>");
  EXPECT_LT(std::filesystem::file_size(bomb), 1u << 20);
  EXPECT_EQ(EpubText(bomb), "");
}

TEST(ConversionReaders, PdfThroughPdftotext) {
  if (!CommandExists("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  TTempDir dir;
  TConversionJob job;
  job.source = MakeFile(dir / "a.pdf", Pdf("Searching the harvest in a PDF."));
  ConvertPdf(job, "pdftotext", 60000, {});
  EXPECT_TRUE(job.done);
  EXPECT_NE(job.utf8.find("Searching the harvest in a PDF."), std::string::npos) << job.utf8;

  TConversionJob broken;
  // The header looks right but no objects follow, so pdftotext fails and the job must not be
  // marked as done.
  broken.source = MakeFile(dir / "b.pdf", "%PDF-1.4 and nothing else");
  ConvertPdf(broken, "pdftotext", 60000, {});
  EXPECT_FALSE(broken.done);
}

// One LibreOffice run for a .doc (made by LibreOffice from a hand-written .rtf), the .rtf,
// a .docx and an .odt; the PDF and the EPUB book in the same call.
TEST(ConversionReaders, OfficeBatchWithTheRealLibreOffice) {
  if (!HaveOffice()) GTEST_SKIP() << "LibreOffice is not installed";
  TTempDir dir;
  const std::string books = dir / "books/";
  const std::string rtf = MakeFile(books + "letter.rtf",
                                   "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\\f0 The rtf "
                                   "speaks of the harvest--and the caf\\'e9.\\par}");
  // The .doc fixture comes from LibreOffice itself.
  const std::string made = dir / "made/";
  MakeFolders(made);
  // A profile folder of its own keeps this run apart from a LibreOffice that the user may have
  // open and from that user's settings.
  const TProcessResult saved =
      RunProcess({"soffice", "-env:UserInstallation=file://" + dir.path() + "fixture-profile",
                  "--headless", "--convert-to", "doc", "--outdir", made, rtf},
                 300000);
  ASSERT_TRUE(saved.started && !saved.timedOut);
  ASSERT_TRUE(FileExists(made + "letter.doc"));
  const std::string doc = books + "old.doc";
  // The new name gives the .doc another base name than letter.rtf. Converted files are named after
  // the base name, so the two would otherwise both become letter.txt.
  std::filesystem::rename(made + "letter.doc", doc);
  const std::string docx = books + "new.docx";
  WriteDocx(docx, "The docx tells of \xE2\x80\x9Cwheat\xE2\x80\x9D.");
  const std::string odt = books + "open.odt";
  WriteOdt(odt, "The odt tells of barley.");
  const std::string pdf = MakeFile(books + "print.pdf", Pdf("The pdf tells of oats."));
  const std::string epub = books + "novel.epub";
  WriteEpub(epub, {{"c1", Chapter("<p>The book tells of rye.</p>")}}, "<itemref idref=\"c1\"/>");

  // Counts the converter's starts.
  const std::string counter =
      MakeFile(dir / "soffice-counted",
               "#!/bin/sh\necho run >> '" + dir.path() + "starts.log'\nexec soffice \"$@\"\n");
  ::chmod(counter.c_str(), 0755);
  // The store takes its converter from this setting. It is removed right after the run, so that
  // later tests do not call a script whose folder is gone.
  WriteRegString(kRegOptions, kRegConverterCommand, counter);
  TConversionStore store(dir / "Converted/");
  // An English library would fold the accent away, while the first two texts expect it to be kept.
  store.SetLibraryName("French");
  int told = 0;
  TConversionEvents events;
  events.fileStarted = [&](const std::string&) { ++told; };
  store.SetEvents(events);
  TStringArray list = {doc, rtf, docx, odt, pdf, epub};
  // Changes the list in place: six paths go in and twelve come out, with the copies at positions 0
  // to 5 in the order of their sources.
  store.PrepareConvertedCopies(list);
  DeleteRegValue(kRegOptions, kRegConverterCommand);

  // A single line proves that the four office files shared one start of LibreOffice. The PDF and
  // the EPUB book do not go through it.
  EXPECT_EQ(ReadWholeFile(dir / "starts.log"), "run\n");
  EXPECT_EQ(store.Summary().converted, 6);
  EXPECT_EQ(store.Summary().failed, 0);
  EXPECT_GE(told, 3);
  ASSERT_EQ(list.size(), 12u);
  // The copies are in the library code page, so é is the single byte E9. Curly quotes have become
  // straight, and "harvest--and" has gained blanks around the dashes.
  const struct {
    size_t at;
    const char* text;
  } expected[] = {
      {0, "The rtf speaks of the harvest -- and the caf\xE9."},
      {1, "The rtf speaks of the harvest -- and the caf\xE9."},
      {2, "The docx tells of \"wheat\"."},
      {3, "The odt tells of barley."},
      {4, "The pdf tells of oats."},
      {5, "The book tells of rye."},
  };
  for (const auto& e : expected) {
    EXPECT_TRUE(list[e.at].starts_with(dir / "Converted/vlt_")) << list[e.at];
    EXPECT_NE(ReadWholeFile(list[e.at]).find(e.text), std::string::npos)
        << e.text << "\n"
        << ReadWholeFile(list[e.at]);
  }
}
