// Reading what a shared library exports and imports from its file: the ELF
// dynamic symbol table (of the build's own class, 32 or 64 bits) on Linux,
// the PE export and import tables on Windows. Each reader fails the calling
// test on a file it cannot read.
#pragma once

#include <set>
#include <string>

namespace binary_image {

// The names the library defines for others: on ELF the global and weak
// defined entries of .dynsym, on PE the names of the export table.
void ReadExportedNames(const std::string& path, std::set<std::string>& names);

#if defined(_WIN32)
// The DLLs a PE image imports from, as the import table names them.
void ReadImportedDlls(const std::string& path, std::set<std::string>& dlls);
#else
// Whether the dynamic section asks the loader to bind the library's own
// references to itself (DT_SYMBOLIC or DF_SYMBOLIC).
void ReadSymbolicFlag(const std::string& path, bool& symbolic);
#endif

}  // namespace binary_image
