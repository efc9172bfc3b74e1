/*
 * Walks a HID report descriptor item by item and returns the usage page and usage of the first
 * top-level collection, plus whether any Report ID item appeared. Short items carry 0, 1, 2 or 4
 * little-endian data bytes, and long items are skipped by their declared length. Global Push and
 * Pop save and restore only the usage page, and the local usage is forgotten after every main
 * item. A truncated item, an unmatched End Collection, a Push or Pop beyond the stack, no
 * collection at all, or a collection left open all give nullopt.
 */
#include "platform/platform.h"

namespace platform {

namespace {

// The type is bits 2–3 of the prefix. The reserved value 3 matches none of these, so such items
// are read and ignored.
enum ItemType { main_item = 0, global_item = 1, local_item = 2 };

// Item tags (the prefix byte's upper four bits) that matter here, by item type.
constexpr unsigned main_collection = 0xA;
constexpr unsigned main_end_collection = 0xC;
constexpr unsigned global_usage_page = 0x0;
constexpr unsigned global_report_id = 0x8;
constexpr unsigned global_push = 0xA;
constexpr unsigned global_pop = 0xB;
constexpr unsigned local_usage = 0x0;

constexpr std::uint8_t long_item_prefix = 0xFE;
// Nesting Push deeper than this fails the parse instead of writing past page_stack.
constexpr std::size_t global_stack_depth = 16;

}  // namespace

std::optional<HidCaps> parse_report_descriptor(const std::uint8_t* data, std::size_t size) {
    std::optional<HidCaps> caps;
    // Set by a Report ID item anywhere in the descriptor, not only before the first collection.
    bool numbered = false;
    std::uint16_t usage_page = 0;
    std::uint16_t page_stack[global_stack_depth];
    std::size_t stack_size = 0;
    // The first usage since the last main item; an extended one names its page too.
    bool have_usage = false;
    std::uint32_t usage = 0;
    bool usage_extended = false;
    // The collection nesting depth. Only a collection opened at depth 0 can supply caps, and only
    // the first such collection does.
    std::size_t depth = 0;

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t prefix = data[at++];
        if (prefix == long_item_prefix) {
            // bDataSize, bLongItemTag, then the data: nothing here uses long items.
            if (size - at < 2) return std::nullopt;
            const std::size_t length = data[at];
            at += 2;
            if (size - at < length) return std::nullopt;
            at += length;
            continue;
        }
        // Size code 3 means four bytes: prefix 0x27 takes 4 data bytes, and 0x26 takes 2.
        const std::size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (size - at < length) return std::nullopt;
        std::uint32_t value = 0;
        // Little-endian: the bytes 01 00 0C 00 give 0x000C0001.
        for (std::size_t k = 0; k < length; ++k) value |= std::uint32_t(data[at + k]) << (8 * k);
        at += length;

        const unsigned type = (prefix >> 2) & 3;
        const unsigned tag = prefix >> 4;
        if (type == main_item) {
            if (tag == main_collection) {
                // !caps keeps the first top-level collection. Later top-level collections only
                // move depth.
                if (depth == 0 && !caps) {
                    std::uint16_t page = usage_page;
                    std::uint16_t id = 0;
                    if (have_usage) {
                        // A four-byte usage carries its own page in the upper 16 bits. For
                        // 0x000C0001 that is page 0x000C and usage 0x0001, whatever Usage Page is
                        // in force.
                        if (usage_extended) page = static_cast<std::uint16_t>(usage >> 16);
                        id = static_cast<std::uint16_t>(usage);
                    }
                    caps = HidCaps{page, id, false};
                }
                ++depth;
            } else if (tag == main_end_collection) {
                // An End Collection with nothing open makes the descriptor malformed.
                if (depth == 0) return std::nullopt;
                --depth;
            }
            have_usage = false;  // local items end with every main item
        } else if (type == global_item) {
            if (tag == global_usage_page) {
                usage_page = static_cast<std::uint16_t>(value);
            } else if (tag == global_report_id) {
                numbered = true;
            } else if (tag == global_push) {
                if (stack_size == global_stack_depth) return std::nullopt;
                page_stack[stack_size++] = usage_page;
            } else if (tag == global_pop) {
                if (stack_size == 0) return std::nullopt;
                usage_page = page_stack[--stack_size];
            }
        } else if (type == local_item) {
            // Only the first Usage since the last main item counts; later ones before the
            // collection are ignored.
            if (tag == local_usage && !have_usage) {
                have_usage = true;
                usage = value;
                // A 1- or 2-byte usage is not extended, so it takes its page from the global Usage
                // Page current when the collection opens.
                usage_extended = length == 4;
            }
        }
    }
    // A collection still open at the end rejects the whole descriptor, even though caps was
    // already found.
    if (!caps || depth != 0) return std::nullopt;
    // Applied last, so a Report ID that appears after the first collection still counts.
    caps->numbered_reports = numbered;
    return caps;
}

}  // namespace platform
