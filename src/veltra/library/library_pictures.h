#pragma once
// The library's pictures (shelves, folder, book, and the book list's images) live in a
// resource of this static library: its table must be registered before the first use.
void RegisterLibraryPictures();
