// The desktop's stored files: one folder per area under the user's data folder
// ($XDG_DATA_HOME/tinderbrisk, else ~/.local/share/tinderbrisk), made owner-only (0700), each file
// written through a private temporary file and a rename so that a crash leaves the old file or the
// new one, never half of one. POSIX only; the SDL platform stores through it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tinderbrisk::Prototype {

class FileStore {
public:
    // root: the folder the areas go in; empty: nothing is stored.
    explicit FileStore(std::string root) : _root(std::move(root)) {}
    // $XDG_DATA_HOME/tinderbrisk when that is an absolute path, else $HOME/.local/share/tinderbrisk;
    // empty when neither can be told.
    static std::string DefaultRoot();
    const std::string& Root() const { return _root; }

    // As Platform's operations of the same names; error says why a write failed.
    bool Write(std::string_view area, std::string_view name, std::string_view bytes, std::string& error);
    std::optional<std::string> Read(std::string_view area, std::string_view name, std::size_t maxBytes) const;
    std::vector<std::string> List(std::string_view area) const;
    bool Remove(std::string_view area, std::string_view name);

private:
    // The area's folder, made (with the root) when `make`; empty when the names are not the game's.
    std::string Folder(std::string_view area, bool make, std::string* error) const;
    std::string _root;
};

} // namespace Tinderbrisk::Prototype
