// What the command says about an entry: its method's name for the listing,
// and, for an entry that failed, the message of its code with the reason
// around it that only the command can give (the method it cannot decode,
// that a password is missing and how to give one, where a
// damaged record sits, the system's reason).
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbArcTyp.h"
#include "errors/AbExcept.h"

// The environment variable a password comes from.
inline constexpr const char* kPasswordVariable = "KOFFERIX_PASSWORD";

// A ZIP method's short name, without spaces ("Deflated", "bzip2"), or
// "Method-N" for a number this program does not know.
std::string MethodName(uint16_t Method);
// The cipher of an AES entry by its strength byte ("AES-256").
std::string AesName(uint8_t Strength);

// What the command knows of the job beside the failure itself.
struct TFailureContext {
    // Whether a password was given for the run.
    bool PasswordGiven = false;
    // Whether it was asked for on the terminal (and none was typed, when
    // PasswordGiven is false).
    bool PasswordAsked = false;
};

// The message for an entry (Item may be null) that failed with the class and
// code, without a final full stop. Called from inside the handler that caught
// the failure, it also takes from the failure what its code cannot tell: the
// system's reason it carries, itself or nested, whether it was a read past
// the end of the archive, which way a decoded size differs from the declared
// one.
std::string EntryFailureMessage(const TAbArchiveItem* Item, TAbErrorClass ErrorClass,
                                int32_t ErrorCode, const TFailureContext& Context);

// How the command names the entry at the 0-based Index whose stored name
// is empty: by its place, counted from 1 ("entry 3").
std::string UnnamedEntryLabel(int32_t Index);
// The message of an item failure's class and code alone.
std::string ItemFailureMessage(TAbErrorClass ErrorClass, int32_t ErrorCode);
