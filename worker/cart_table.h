// The supported cartridges: CRC-32 of each 16 KiB program bank, one row per
// cartridge. Entries 0-6 are the switchable banks in order; entry 7 is the fixed
// bank at 0xC000 and identifies the row.
#pragma once

#include <cstdint>

constexpr int CART_ROWS = 5;
constexpr int CART_BANKS = 8;
constexpr int FIXED_BANK = 7;

constexpr std::uint32_t cart_crc_tables[CART_ROWS][CART_BANKS] = {
    {0x15B94B55, 0x3177C9C6, 0x7BC8A4BE, 0x23347AA0, 0x468291BE, 0x46613D07, 0x680E2D5E, 0xE2670EEA},
    {0xC2F4AE2C, 0x1A46B46A, 0xEDBE8D23, 0x8177D525, 0xF8C63BB2, 0x1F160BFF, 0x73545573, 0x17EAD9DB},
    {0xDE7A189C, 0x0EED14E7, 0x5E87CEB6, 0x1043CC56, 0xE14FE7B3, 0xCE936F96, 0x4FA6524C, 0xD678261B},
    {0xAB56D0BB, 0xE6CEFA8D, 0xE936AB45, 0x4B56C5FC, 0x2F31CF9C, 0x726DF81A, 0x98459F61, 0xCD29E37D},
    {0x0E0BEE6D, 0x382F6479, 0x6C6F22A6, 0xFB5AFBDF, 0x59D102FD, 0x687A7455, 0x352A0104, 0x5C3B8ADB},
};
