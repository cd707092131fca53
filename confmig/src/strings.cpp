/*
 * Holds the fixed texts of the utility as constants that its other code prints or builds lines
 * from. The header must stay included, since a namespace-scope const is private to its file unless
 * declared extern first.
 */
#include "confmig/strings.h"

namespace CCMStrings {

const qx::String STR_CONFIGURATION_MIGRATION(L"Congiguration Migration Utility 1.0");
const qx::String STR_INVALID_ARGUMENTS(L"Invalid arguments.");
const qx::String STR_INI_FILE_OPTION_NOT_PRESENT(L"Ini file must be specified.");
const qx::String STR_USAGE_INI(
    L"Usage: <utility name> {-<flag> [<parameters>]}\n"
    L"\n"
    L"   -ini <file>            Ini file providing the list of settings to migrate\n"
    L"   -log <file>            Log file\n"
    L"   -from <id>             Version to migrate settings from\n"
    L"   -to <id>               Version to migrate settings to\n"
    L"   -h                     This help screen\n");
// Ends its own line, as the usage text does; the other messages leave the line end to their user.
const qx::String STR_UNABLE_TO_CREATE_OUTPUT_STREAM(L"Unable to create output stream\n");
const qx::String STR_NEW_ENTRY_CREATED(L"New registry entry created:");
const qx::String STR_FAIL_TO_CREATE_NEW_ENTRY(L"Fail to create new entry:");
const qx::String STR_NAME(L"Name:");
const qx::String STR_VALUE(L"Value:");
// This text and the four after it end in a blank, so that a name can follow directly.
const qx::String STR_ENTRY_TOO_LONG(L"Entry too long, skipped: ");
const qx::String STR_UNKNOWN_OPTION(L"unknown option: ");
const qx::String STR_OPTION_WITHOUT_VALUE(L"option given without its value: ");
const qx::String STR_STRAY_WORD(L"neither an option nor an option's value: ");
const qx::String STR_OPTION_REPEATED(L"option given more than once: ");

const char* const STR_COPYRIGHT = "Copyright (c) 2026 Corvane. All rights reserved.";

}  // namespace CCMStrings
