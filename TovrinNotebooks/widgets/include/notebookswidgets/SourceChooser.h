// How the window asks the user for files to import. The application shows
// the desktop's open dialog; tests hand in their own chooser.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

class QWidget;

namespace tovrin::notebooks {

// The chosen files in the order the user gave them; none when the user
// cancelled.
using SourceChooser = std::function<std::vector<std::filesystem::path>(QWidget* parent)>;

// A modal open dialog over `parent`: several existing files, no folders, no
// file type excluded.
std::vector<std::filesystem::path> chooseSourceFiles(QWidget* parent);

}  // namespace tovrin::notebooks
