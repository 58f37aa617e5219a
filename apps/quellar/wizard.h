// The utility's wizard pages and the pieces of its update from a file.
#pragma once

#include <string>

#include "bios_update.h"
#include "discovery.h"
#include "ui.h"

namespace tvk::quellar {

// Installs the wizard's texts and resources; before gathering, whose boxes
// and waiting window are the wizard's.
void prepareWizard();
// Runs the wizard on the boards gathered, starting on the initial board
// with `companion` as its second chip; returns when it is closed. Where no
// wizard can be shown, says so in one line on standard error.
void runWizard(const bios::CompanionInfo& companion);
// Set by the restart page.
bool restartRequested();

// The home page's update from a file (the link's action).
void updateFromFile(ui::Hwnd page);
// The newest BIOS file of the product in `folder` by the wizard's naming
// ("R40-13.bin", or "R40-13AZ.bin" with a label starting with 'A'); empty
// when there is none.
std::string proposedBiosFile(const char* productId, const char* label, const std::string& folder);
// The confirmation before an update: the announcement by the version
// comparison, both versions and the question.
std::string updateConfirmation(const bios::BiosVersionInfo& board, const bios::BiosVersionInfo& file);

}  // namespace tvk::quellar
