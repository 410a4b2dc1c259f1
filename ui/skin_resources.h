// The pictures compiled into the program (skin/skin.qrc, under ":/skin/").
#pragma once

namespace nuvarin::ui {

// Registers the pictures; safe to call more than once. Every window that
// shows one of them calls it first.
void LoadSkin();

}  // namespace nuvarin::ui
