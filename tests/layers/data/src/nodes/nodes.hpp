#pragma once
// A note body, above links.
void save();
