// hollyfern-embed-pages: build tool that turns the three page files into a C++ source file
// holding them Brotli-compressed, with the page script's CSP hash source computed from its
// served bytes; or one text file (the bridge script) into a C++ source file defining a function
// that returns its bytes. Runs at build time only; the app never reads these files from the
// disk.
//
//   hollyfern-embed-pages OUTPUT.cpp document=/index.html=FILE script=/assets/…js=FILE
//                         style=/assets/…css=FILE
//   hollyfern-embed-pages OUTPUT.cpp text=FUNCTION=FILE
#include <brotli/encode.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "page_files.h"

namespace {

struct Input {
  hollyfern::PageRole role;
  std::string role_name;
  std::string path;  // as served
  std::string file;  // on disk
};

std::optional<Input> parse_argument(const std::string& argument) {
  auto first = argument.find('=');
  auto second = first == std::string::npos ? first : argument.find('=', first + 1);
  if (second == std::string::npos) return std::nullopt;
  Input input;
  input.role_name = argument.substr(0, first);
  input.path = argument.substr(first + 1, second - first - 1);
  input.file = argument.substr(second + 1);
  if (input.role_name == "document") {
    input.role = hollyfern::PageRole::document;
  } else if (input.role_name == "script") {
    input.role = hollyfern::PageRole::script;
  } else if (input.role_name == "style") {
    input.role = hollyfern::PageRole::style;
  } else {
    return std::nullopt;
  }
  if (input.path.empty() || input.path[0] != '/') return std::nullopt;
  return input;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &out_size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(out_size);
  return out;
}

// A C++ string literal body for a path (paths come from our own build; escape anyway).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* role_constant(hollyfern::PageRole role) {
  switch (role) {
    case hollyfern::PageRole::document:
      return "PageRole::document";
    case hollyfern::PageRole::script:
      return "PageRole::script";
    case hollyfern::PageRole::style:
      return "PageRole::style";
  }
  return "";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "hollyfern-embed-pages: %s\n", message.c_str());
  return 1;
}

// Writes `source` to `output` through a temporary file, so a failure leaves no half-written
// source behind.
int write_source(const std::string& output, const std::string& source) {
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) return fail("cannot write " + temporary);
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) return fail("cannot write " + output);
  return 0;
}

// The bytes after the leading lines that start with "//": a text file's header is for its
// readers, not for what the app does with the text.
std::string_view without_header(std::string_view text) {
  while (text.starts_with("//")) {
    auto end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return text;
}

bool is_identifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

// text=FUNCTION=FILE: `std::string_view hollyfern::FUNCTION()` returning FILE's bytes without
// its header.
int embed_text(const std::string& output, const std::string& argument) {
  auto first = argument.find('=');
  auto second = first == std::string::npos ? first : argument.find('=', first + 1);
  if (second == std::string::npos || argument.substr(0, first) != "text")
    return fail("cannot read the argument " + argument);
  const std::string function = argument.substr(first + 1, second - first - 1);
  const std::string file = argument.substr(second + 1);
  if (!is_identifier(function)) return fail("not a function name: " + function);
  auto bytes = read_file(file);
  if (!bytes) return fail("cannot read " + file);
  const std::string_view text = without_header(*bytes);
  if (text.empty()) return fail("nothing to embed in " + file);

  std::ostringstream source;
  source << "// Generated by hollyfern-embed-pages. Do not edit.\n"
            "#include <string_view>\n\nnamespace hollyfern {\nnamespace {\n\n// "
         << text.size() << " bytes\nconst char kText[] = {";
  for (std::size_t b = 0; b < text.size(); ++b) {
    if (b % 16 == 0) source << "\n   ";
    source << ' ' << static_cast<int>(static_cast<unsigned char>(text[b])) << ',';
  }
  source << "\n};\n\n}  // namespace\n\nstd::string_view " << function << "();\n"
         << "std::string_view " << function << "() { return {kText, " << text.size() << "}; }\n\n"
         << "}  // namespace hollyfern\n";
  return write_source(output, source.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return embed_text(argv[1], argv[2]);
  if (argc != 5)
    return fail(
        "usage: OUTPUT.cpp document=PATH=FILE script=PATH=FILE style=PATH=FILE, or OUTPUT.cpp "
        "text=FUNCTION=FILE");
  const std::string output = argv[1];
  std::vector<Input> inputs;
  for (int i = 2; i < argc; ++i) {
    auto input = parse_argument(argv[i]);
    if (!input) return fail(std::string("cannot read the argument ") + argv[i]);
    inputs.push_back(*input);
  }
  if (inputs[0].role != hollyfern::PageRole::document ||
      inputs[1].role != hollyfern::PageRole::script ||
      inputs[2].role != hollyfern::PageRole::style) {
    return fail("give the document, the script and the style sheet, in this order");
  }

  std::ostringstream source;
  source << "// Generated by hollyfern-embed-pages. Do not edit.\n"
            "#include \"page_files.h\"\n\nnamespace hollyfern {\nnamespace {\n\n";
  std::ostringstream table;
  std::string script_hash;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& input = inputs[i];
    auto bytes = read_file(input.file);
    if (!bytes) return fail("cannot read " + input.file);
    auto packed = compress(*bytes);
    if (!packed) return fail("cannot compress " + input.file);
    // Check the round trip with the app's own inflater before anything is written.
    hollyfern::PageFile probe{
        input.path,
        input.role,
        {reinterpret_cast<const unsigned char*>(packed->data()), packed->size()},
        bytes->size()};
    auto back = hollyfern::inflate(probe);
    if (!back || *back != *bytes) return fail("the compressed " + input.file + " does not inflate");
    if (input.role == hollyfern::PageRole::script) script_hash = hollyfern::hash_source(*bytes);

    source << "// " << input.path << ": " << bytes->size() << " bytes served, " << packed->size()
           << " stored\nalignas(16) const unsigned char kFile" << i << "[] = {";
    for (std::size_t b = 0; b < packed->size(); ++b) {
      if (b % 16 == 0) source << "\n   ";
      source << ' ' << static_cast<unsigned>(static_cast<unsigned char>((*packed)[b])) << ',';
    }
    source << "\n};\n\n";
    table << "    {" << quoted(input.path) << ", " << role_constant(input.role) << ", {kFile" << i
          << ", sizeof kFile" << i << "}, " << bytes->size() << "},\n";
  }
  source << "const PageFile kFiles[] = {\n"
         << table.str() << "};\n\n"
         << "const std::string_view kScriptHashes[] = {" << quoted(script_hash) << "};\n\n"
         << "// The document has no inline script or style element: no hashes of its own.\n"
         << "const DocumentHashes kDocuments[] = {{" << quoted(inputs[0].path) << ", {}}};\n\n"
         << "}  // namespace\n\n"
         << "EmbeddedPages embedded_pages() { return {kFiles, kScriptHashes, kDocuments}; }\n\n"
         << "}  // namespace hollyfern\n";

  return write_source(output, source.str());
}
