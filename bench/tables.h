// The tables and goals printed from the figures.
#pragma once

namespace bench {

class Context;

void printTable(const Context &c);
void printGoals(const Context &c);
void printPeerTable(const Context &c);
void printProfiles(const Context &c);

} // namespace bench
