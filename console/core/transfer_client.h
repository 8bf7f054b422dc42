// transfer_client.h - moving whole configurations between the working copy and a computer.
//
// The console edits the working copy "KESTTMP" and never the live configuration. A send
// ("HWRITE") takes the working copy (or one subtree of it) to the service of a computer, which
// restores it over the live key and keeps that machine's own entries; a fetch ("HREAD") brings
// the live configuration back into the working copy. For the local computer without a service
// the same moves are made in the registry directly: a whole send goes through the staging key
// "KESTTMPUES", leaves the machine's own entries alone and runs as one store transaction.
//
// The configuration travels as a SettingsBlob: size, CRC-32 of the data, the hive, four
// reserved bytes. The hive is built and read in memory; no temporary file is written that
// another user could read or replace.
//
// Failures are shown with the error word of the step that failed and offer to try again;
// a silent call shows nothing. All calls run on the console's thread and block on the pipe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/core/console_module.h"

namespace drelm::console {

// SendOptions - how a send runs.
struct SendOptions {
  bool local = false;         // the computer is this one and the registry is written directly
  bool confirm = false;       // ask first
  bool changes_only = false;  // whole send only with unsent changes; the working copy goes after
  bool progress = false;      // a progress window while the blob travels
  bool silent = false;        // report nothing
};

// FetchOptions - how a fetch runs.
struct FetchOptions {
  bool local = false;    // copy the live key of this computer directly
  bool confirm = false;  // ask before the working copy is discarded
  bool force = false;    // replace a working copy that exists
  bool silent = false;
  // The key the configuration is restored into; empty: the working copy's key of the suffix.
  std::u16string_view target;
};

// TransferError - the step a transfer failed at; ErrorWord gives the word the messages show.
enum class TransferError { kUnknown, kSave, kStat, kLoad, kRead, kWrite, kSize, kCrc, kConnection, kCopy };
[[nodiscard]] std::u16string_view ErrorWord(TransferError error) noexcept;

// WriteConfigurationToService - the working copy (+ suffix, "" for the whole configuration) sent
// to the computer of pipe; true when sent (or, changes-only, when there was nothing to send).
bool WriteConfigurationToService(ConsoleModule& module, std::u16string_view suffix, std::string_view pipe,
                                 const SendOptions& options);

// SendConfigurationToComputer - the whole working copy.
bool SendConfigurationToComputer(ConsoleModule& module, std::string_view pipe, const SendOptions& options);

// UpdateConfigurationData - the whole working copy to the administered computer, with a
// progress window and messages.
bool UpdateConfigurationData(ConsoleModule& module, bool confirm, bool changes_only);

// ReadConfigurationFromService - the live configuration (+ suffix) of the computer of pipe into
// the working copy; true when the working copy holds it (or, not forced, was kept). A fetch that
// fails leaves the working copy as it was.
bool ReadConfigurationFromService(ConsoleModule& module, std::u16string_view suffix, std::string_view pipe,
                                  const FetchOptions& options);

// ReadConfigurationFromComputer - the whole configuration.
bool ReadConfigurationFromComputer(ConsoleModule& module, std::string_view pipe, const FetchOptions& options);

// RetrieveConfigurationData - the whole configuration of the administered computer, with
// messages.
bool RetrieveConfigurationData(ConsoleModule& module, bool confirm, bool force);

// AdministeredTransferIsLocal - whether a transfer with the administered computer goes through
// the registry: the computer is this one and its service did not answer.
[[nodiscard]] bool AdministeredTransferIsLocal(const ConsoleModule& module, std::string* pipe);

}  // namespace drelm::console
