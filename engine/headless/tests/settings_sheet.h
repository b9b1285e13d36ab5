// The settings sheet as the app builds it: a title and two rows, each closing
// the sheet with its own answer.
#pragma once

#include "engine/headless/headless_view.h"

namespace engine::ui {

inline Widget SettingsSheet(const CloseModal& close) {
  return Column({ListTile("Paramètres", 0, {}, TextStyle::SemiBold()),
                 ListTile("Imprimantes et tickets", icons::kPrint, [close] { close("printer"); }),
                 ListTile("Adresse du serveur", icons::kDns, [close] { close("server"); })},
                CrossAxisAlignment::kStretch);
}

}  // namespace engine::ui
