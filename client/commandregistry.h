// Every subcommand of goodix-fp in one table: its arguments, options and help
// texts, and how it is made. A new command is a new entry here.
#pragma once

#include <QString>

#include <memory>

class Command;
class Console;
class ServiceClient;
struct Invocation;

struct CommandInfo
{
    enum Option : unsigned {
        OptionId = 1 << 0,
        OptionTimeout = 1 << 1,
        OptionCount = 1 << 2,
    };
    using Factory = std::unique_ptr<Command> (*)(
        const Invocation &invocation, ServiceClient &client, const Console &console);

    const char *name;
    const char *arguments;
    int minArguments;
    int maxArguments;
    unsigned options;
    const char *summary;
    const char *description;
    // Null for what goodix-fp answers without the service (help).
    Factory make;
    // False for what works on local files alone, with or without the bus.
    bool needsService = true;
};

class CommandRegistry
{
public:
    static const CommandInfo *begin();
    static const CommandInfo *end();
    static const CommandInfo *find(const QString &name);
};
