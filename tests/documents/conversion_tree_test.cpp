#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTreeWidget>

#include "common/files.h"
#include "common/program_folder.h"
#include "qt_app.h"
#include "test_env.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/library/library_paths.h"
#include "veltra/library/library_view.h"
#include "veltra/search/file_set.h"
#include "veltra/settings/settings_store.h"

namespace {

std::string Script(const std::string& path, const std::string& body) {
  MakeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

// A shelf of the reader's own files, opened in the tree with Convert Texts on: every converted
// type shows through its copy, once (a copy made just now comes back twice from the store),
// and a converted type named in the mask is never listed as it is.
TEST(ConversionTree, ShelfListsConvertedTypesThroughTheirCopies) {
  TestApp();
  TTempDir dir;
  WriteRegString(kRegOptions, kRegConverterCommand, MakeCopyingConverter(dir / "fake-soffice"));
  // pdftotext -enc UTF-8 -nopgbrk -q SOURCE OUTPUT
  WriteRegString(kRegOptions, kRegPdfConverterCommand,
                 Script(dir / "fake-pdftotext", "cp \"$5\" \"$6\"\n"));
  const std::string shelf = ProgramFolder() + "Library/English/Papers/";
  MakeFile(shelf + "notes.txt", "Plain notes.");
  const std::string letter = MakeFile(shelf + "letter.doc", "A letter.");
  const std::string ledger = MakeFile(shelf + "ledger.docx", "A ledger.");
  const std::string survey = MakeFile(shelf + "survey.pdf", "A survey.");
  MakeFile(shelf + "~$letter.doc", "lock");

  TConversionStore store(dir / "Converted/");
  UseStoreForCaptions(&store);
  TStringArray handed;
  QTreeWidget tree;
  TLibraryView view(&tree);
  view.SetSearchMask(SetSearchMask(".pdf .docx"));
  view.SetConvertTexts(true, [&](const TStringArray& files) {
    handed = files;
    TStringArray list = files;
    store.PrepareConvertedCopies(list);
    return list;
  });
  view.ShowLibraryTree();
  QTreeWidgetItem* papers = nullptr;
  for (int i = 0; i < tree.topLevelItemCount(); ++i)
    if (TLibraryView::ItemPath(tree.topLevelItem(i)) + "/" == shelf) papers = tree.topLevelItem(i);
  ASSERT_NE(papers, nullptr);
  tree.expandItem(papers);

  // In book order, which follows the reader's locale: where "~$letter.doc" goes depends on it.
  TStringArray inBookOrder{survey, shelf + "~$letter.doc", letter, ledger};
  SortInBookOrder(inBookOrder);
  EXPECT_EQ(handed, inBookOrder);
  EXPECT_EQ(store.Summary().converted, 3);
  TStringArray paths, captions;
  for (int i = 0; i < papers->childCount(); ++i) {
    paths.push_back(TLibraryView::ItemPath(papers->child(i)));
    captions.push_back(papers->child(i)->text(0).toStdString());
  }
  ASSERT_EQ(paths.size(), 4u) << testing::PrintToString(paths);
  EXPECT_EQ(paths[0], shelf + "notes.txt");
  for (size_t i = 1; i < paths.size(); ++i)
    EXPECT_EQ(FolderOf(paths[i]), store.Folder()) << paths[i];
  // Shown by the names of their sources, in the order the sources were handed over.
  EXPECT_EQ(store.SourceOfCopy(ConvertedCopyNumber(paths[1])), ledger);
  EXPECT_EQ(store.SourceOfCopy(ConvertedCopyNumber(paths[2])), letter);
  EXPECT_EQ(store.SourceOfCopy(ConvertedCopyNumber(paths[3])), survey);
  EXPECT_NE(captions[1].find("ledger"), std::string::npos) << captions[1];

  UseStoreForCaptions(nullptr);
  DeleteRegValue(kRegOptions, kRegConverterCommand);
  DeleteRegValue(kRegOptions, kRegPdfConverterCommand);
}
