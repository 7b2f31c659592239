// Every text the program sends to the modem and every reply it looks for.
// No command holds a reply text, so an echoing modem cannot fake a reply.
#pragma once

namespace talvex {

inline constexpr const char* resetCommand = "ATZ";
inline constexpr const char* initCommand = "ATS0=0 S7=255 V1 E0 Q0";
inline constexpr const char* recoveryCommand = "ATZ S0=0 S7=255 E0 V1 Q0";
inline constexpr const char* hangUpCommand = "ATH0";
inline constexpr const char* resultSetCommand = "ATX1";
inline constexpr const char* dialPrefix = "ATDT";  // then the digits and ";"
// A comma of a dial string pauses 2 s (modems differ: 2 s to 5 s after ATZ).
inline constexpr const char* commaLengthCommand = "ATS8=2";

inline constexpr const char* okReply = "OK";
inline constexpr const char* noCarrierReply = "NO CARRIER";
inline constexpr const char* noDialtoneReply = "NO DIALTONE";
inline constexpr const char* ringReply = "RING";
inline constexpr const char* errorReply = "ERROR";
// A dial's failures that end no wait early, but fail the dial.
inline constexpr const char* busyReply = "BUSY";
inline constexpr const char* noAnswerReply = "NO ANSWER";
// The replies that say the modem holds no call (any more).
inline constexpr const char* callEndReplies[] = {noCarrierReply, noDialtoneReply, busyReply,
                                                 noAnswerReply};

// The commands that switch caller ID reports on, tried in this order; the
// first answered OK is the one kept.
inline constexpr const char* callerIdCommands[] = {"AT+VCID=1", "AT#CID=1", "AT%CCID=1"};

}  // namespace talvex
