// The embedded front-end files, served by path: "/" is "index.html".
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/http.h"
#include "app/models.h"

namespace ostrelle::shell {

using Files = std::map<std::string, std::shared_ptr<const std::string>>;

// ReadPack reads an archive made by ost_pack into files by path ("/index.html", ...).
Result<Files> ReadPack(std::span<const unsigned char> pack);

// FrontEndPack is the archive of the built front end compiled into the program.
std::span<const unsigned char> FrontEndPack();

// AppIcon is the program's icon (window, tray) as SVG.
std::string_view AppIcon();

// PageModule is the module that the window's web process loads (webprocess/page.cpp), as the
// bytes of its shared object.
std::span<const unsigned char> PageModule();

// ContentType is the media type for a file name's extension.
std::string_view ContentType(std::string_view path);

// Assets serves the files; unknown paths answer 404. The method is not looked at.
http::Handler Assets(Files files);

}  // namespace ostrelle::shell
