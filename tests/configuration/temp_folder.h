/*
 * Creates a uniquely named folder under the system temporary folder on construction and deletes it
 * with everything in it on destruction. Path, Write, Read and Exists all resolve names inside that
 * folder. Write truncates the file and writes raw bytes. Read returns the file's whole content.
 */
#pragma once
// A fresh folder under the temporary folder, removed with everything in it.
#include <windows.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>

class CTempFolder {
 public:
  CTempFolder() {
    char base[MAX_PATH + 1] = {};
    GetTempPathA(sizeof base, base);
    static unsigned counter = 0;
    // The name joins the process id and a per-process counter. create_directories returns false
    // when the folder already exists, so the loop moves on to the next counter value.
    do {
      m_Path =
          boost::filesystem::path(base) /
          ("mirovane-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
    } while (!boost::filesystem::create_directories(m_Path));
  }
  ~CTempFolder() {
    boost::system::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    boost::filesystem::remove_all(m_Path, ignored);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  // Native path of the folder, without a trailing separator.
  std::string Path() const { return m_Path.string(); }
  std::string Path(const std::string& name) const { return (m_Path / name).string(); }

  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return boost::filesystem::exists(m_Path / name); }

 private:
  boost::filesystem::path m_Path;
};
