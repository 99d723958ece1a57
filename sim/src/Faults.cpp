/*
 * Turns fault settings written as name=value items, such as "drop=5" or "delay=40/3", into a
 * Faults value, and prints them back. applyFaultItem applies one item at a time onto the settings
 * built so far. It uses small parsers for decimal counts, COUNT/COUNT pairs, two-digit hex error
 * codes and command names, and "none" clears everything. Refusals and lateness are kept per
 * command, in one list entry per name that is created on first use and found later with
 * commandFault. describeFaults writes the active settings in the same item syntax.
 */
#include <ndisim/Faults.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace ndisim {

bool CommandFault::operator==(const CommandFault& o) const
{
    return command == o.command && refuseCode == o.refuseCode && lateMs == o.lateMs;
}

// Compares every setting, the per-command list included; that list compares element by element, so
// its order counts.
bool Faults::operator==(const Faults& o) const
{
    return corruptCrcEvery == o.corruptCrcEvery && dropEvery == o.dropEvery &&
           delayMs == o.delayMs && delayEvery == o.delayEvery && splitBytes == o.splitBytes &&
           splitPauseMs == o.splitPauseMs && garbageEvery == o.garbageEvery &&
           disconnectAfterFrames == o.disconnectAfterFrames && ignoreComm == o.ignoreComm &&
           errorAllCode == o.errorAllCode && silent == o.silent && commands == o.commands;
}

namespace {

// Accepts plain decimal digits only, so signs, spaces and empty text fail. The nine-digit cap
// keeps atoi within int range (at most 999999999). out is written only on success, so a default
// set before the call survives a failure; "0" with minimum 1 fails.
bool parseCount(const std::string& text, int& out, int minimum)
{
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    int value = std::atoi(text.c_str());
    if (value < minimum) return false;
    out = value;
    return true;
}

// "40/3" gives 40 and 3. Without a slash only the first part is read and second keeps its prior
// value, which is allowed only when secondOptional. The second part may be any count from 0, but
// an empty side such as "40/" fails.
bool parsePair(const std::string& text, int& first, int& second, bool secondOptional,
               int firstMinimum)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        return secondOptional && parseCount(text, first, firstMinimum);
    }
    return parseCount(text.substr(0, slash), first, firstMinimum) &&
           parseCount(text.substr(slash + 1), second, 0);
}

// Two hex digits, as the code appears in the reply; 00 would read as no error.
bool parseErrorCode(const std::string& text, int& out)
{
    if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1])))
        return false;
    const int value = static_cast<int>(std::strtol(text.c_str(), nullptr, 16));
    if (value == 0) return false;
    out = value;
    return true;
}

std::string errorCodeText(int code)
{
    // The code is masked to the low byte, so two digits plus the terminator always fit; 10 prints
    // as "0A".
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(code & 0xFF));
    return text;
}

// A command's name as the device reads it: capitals and digits.
bool isCommandName(const std::string& text)
{
    if (text.empty() || text.size() > 16) return false;
    for (char c : text)
        if (!std::isupper(static_cast<unsigned char>(c)) &&
            !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The entry of the command called `name`, made when there is none.
CommandFault& commandEntry(Faults& faults, const std::string& name)
{
    for (CommandFault& c : faults.commands)
        if (c.command == name) return c;
    // The returned reference lasts only until the next entry is appended, since push_back may move
    // the vector's storage.
    faults.commands.push_back(CommandFault{name});
    return faults.commands.back();
}

// COMMAND[:CODE]
bool parseRefusal(const std::string& text, Faults& faults)
{
    // Without a colon, substr takes the whole text as the name and the default code stays;
    // "NAME:0C" sets 0x0C. No entry is created when either part is invalid.
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    int code = kDefaultErrorAllCode;
    if (!isCommandName(name) ||
        (colon != std::string::npos && !parseErrorCode(text.substr(colon + 1), code)))
        return false;
    commandEntry(faults, name).refuseCode = code;
    return true;
}

// COMMAND[:MS]
bool parseLate(const std::string& text, Faults& faults)
{
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    int ms = kDefaultLateMs;
    if (!isCommandName(name) ||
        (colon != std::string::npos && !parseCount(text.substr(colon + 1), ms, 1)))
        return false;
    commandEntry(faults, name).lateMs = ms;
    return true;
}

}  // namespace

// Returns the first entry with that name, or nullptr. The pointer points into the vector and holds
// only while the vector is unchanged.
const CommandFault* commandFault(const std::vector<CommandFault>& faults, std::string_view name)
{
    for (const CommandFault& c : faults)
        if (c.command == name) return &c;
    return nullptr;
}

std::string applyFaultItem(const std::string& item, Faults& f)
{
    const auto eq = item.find('=');
    const std::string name = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    // Parsing works on a copy that is committed only at the end, so a rejected item leaves f
    // untouched even if a parser has already written into next.
    Faults next = f;
    bool ok = false;
    if (name == "corrupt-crc") {
        ok = parseCount(value, next.corruptCrcEvery, 1);
    } else if (name == "drop") {
        ok = parseCount(value, next.dropEvery, 1);
    } else if (name == "delay") {
        // Preset so that "delay=40" means every frame; "delay=40/3" overrides it, and "delay=40/0"
        // fails the check on the next line.
        next.delayEvery = 1;
        ok = parsePair(value, next.delayMs, next.delayEvery, true, 0) && next.delayEvery >= 1;
    } else if (name == "split") {
        ok = parsePair(value, next.splitBytes, next.splitPauseMs, true, 1);
    } else if (name == "garbage") {
        ok = parseCount(value, next.garbageEvery, 1);
    } else if (name == "disconnect") {
        ok = parseCount(value, next.disconnectAfterFrames, 1);
    } else if (name == "ignore-comm") {
        next.ignoreComm = true;
        ok = value.empty();
    } else if (name == "error-all") {
        next.errorAllCode = kDefaultErrorAllCode;
        ok = eq == std::string::npos || parseErrorCode(value, next.errorAllCode);
    } else if (name == "refuse") {
        ok = parseRefusal(value, next);
    } else if (name == "late") {
        ok = parseLate(value, next);
    } else if (name == "silent") {
        next.silent = true;
        ok = value.empty();
    } else if (name == "none") {
        next = Faults{};
        ok = value.empty();
    } else {
        return "unknown fault '" + name + "'";
    }
    if (!ok) {
        return "bad value in fault '" + item + "'";
    }
    f = next;
    return {};
}

// Prints only settings that are nonzero or true, in the item syntax applyFaultItem reads, with all
// refusals before all lateness entries. Each item gets a leading space, which substr(1) drops;
// with nothing set the result is "none". For example, dropEvery 5 plus delayMs 40 with delayEvery
// 1 gives "drop=5 delay=40/1".
std::string describeFaults(const Faults& f)
{
    std::ostringstream out;
    if (f.corruptCrcEvery) out << " corrupt-crc=" << f.corruptCrcEvery;
    if (f.dropEvery) out << " drop=" << f.dropEvery;
    if (f.delayMs) out << " delay=" << f.delayMs << '/' << f.delayEvery;
    if (f.splitBytes) out << " split=" << f.splitBytes << '/' << f.splitPauseMs;
    if (f.garbageEvery) out << " garbage=" << f.garbageEvery;
    if (f.disconnectAfterFrames) out << " disconnect=" << f.disconnectAfterFrames;
    if (f.ignoreComm) out << " ignore-comm";
    if (f.errorAllCode) out << " error-all=" << errorCodeText(f.errorAllCode);
    for (const CommandFault& c : f.commands)
        if (c.refuseCode) out << " refuse=" << c.command << ':' << errorCodeText(c.refuseCode);
    for (const CommandFault& c : f.commands)
        if (c.lateMs) out << " late=" << c.command << ':' << c.lateMs;
    if (f.silent) out << " silent";
    const std::string text = out.str();
    return text.empty() ? "none" : text.substr(1);
}

}  // namespace ndisim
