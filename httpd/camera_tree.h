#pragma once
// The camera tree of "getdevtree": the configured DVR server with the cameras a user
// may see, and the grid layouts that the web client's layouts file supplies.
#include <atomic>
#include <cstdint>
#include <string>

namespace httpd {

// Numbers every camera node any tree writes; never reset, so numbers keep growing.
extern std::atomic<std::int32_t> g_CameraNodeCounter;

// The whole tree text for the user. May block in the DVR module; raises
// std::runtime_error("UTF8 Conversion error.") when a name cannot be converted.
std::string GetDevTree(const std::string& user);
// The root's members up to its list of children.
std::string MakeTreeRootNode(const std::string& name);
// The servers node with the server node and its camera nodes.
std::string MakeServersNode(const std::string& user);
// The members of the layouts object from "lib/js/initial-tree-layouts.json" under
// the document root, or "" when the file cannot be read.
std::string ReadTreeLayouts();

// Replaces every occurrence of the one character by '%' and its code in lower-case
// hexadecimal; returns the number of replacements.
int PercentEncodeChar(const std::wstring& character, std::wstring& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace httpd
