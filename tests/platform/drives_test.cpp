/*
 * Tests platform::drive_roots and platform::drive_type against a FakeSystem whose add_mount calls
 * append lines to a mountinfo file and write sysfs entries under a temporary root. Each test adds
 * its mounts first and only then queries. Roots come back as UTF-16 strings ending in a slash. A
 * drive's type comes from the removable flag of the disk behind its mount. A missing mountinfo, a
 * root that is not mounted, or a missing flag gives no list or DriveType::unknown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_system.h"

namespace {

using fake::BlockDevice;
using platform::DriveType;

// add_mount writes blanks, tabs and backslashes into mountinfo as octal escapes, so this checks
// that drive_roots undoes them. It also checks that the two UTF-8 bytes of the last mount point
// come back as the single UTF-16 unit U+00E9.
TEST(DriveRoots, ListsEveryMountInMountOrderEndingInSlash) {
    fake::FakeSystem system;
    system.add_mount("/", BlockDevice::fixed_disk);
    system.add_mount("/media/stick", BlockDevice::removable_disk);
    system.add_mount("/media/with blank", BlockDevice::removable_partition);
    system.add_mount("/mnt/tab\there", BlockDevice::none);
    system.add_mount("/mnt/back\\slash", BlockDevice::none);
    system.add_mount("/mnt/caf\xC3\xA9", BlockDevice::none);

    const auto roots = platform::drive_roots();

    // ASSERT rather than EXPECT, so an empty result ends the test before it is dereferenced.
    ASSERT_TRUE(roots);
    EXPECT_EQ(*roots,
              (std::vector<std::u16string>{u"/", u"/media/stick/", u"/media/with blank/", u"/mnt/tab\there/",
                                           u"/mnt/back\\slash/", u"/mnt/caf\u00E9/"}));
}

// Only the entry that fails to convert is dropped; the mount after it is still listed.
TEST(DriveRoots, LeavesOutAMountPointThatIsNotUtf8) {
    fake::FakeSystem system;
    system.add_mount("/media/\xFF\xFE", BlockDevice::removable_disk);
    system.add_mount("/media/stick", BlockDevice::removable_disk);

    EXPECT_EQ(platform::drive_roots(), (std::vector<std::u16string>{u"/media/stick/"}));
}

TEST(DriveRoots, NoListWithoutMountinfo) {
    fake::FakeSystem system;
    // Deleting the mountinfo that the FakeSystem constructor wrote makes both calls fail, even the
    // type query for "/".
    std::filesystem::remove(system.root() + "/proc/self/mountinfo");

    EXPECT_FALSE(platform::drive_roots());
    EXPECT_EQ(platform::drive_type(u"/"), DriveType::unknown);
}

struct TypeCase {
    const char* name;
    BlockDevice device;
    DriveType expected;
};

class DriveTypeOf : public ::testing::TestWithParam<TypeCase> {};

// "/" is mounted as a fixed disk next to the parameter's device, to show that each mount point is
// looked up on its own.
TEST_P(DriveTypeOf, ComesFromTheDiskRemovableFlag) {
    fake::FakeSystem system;
    system.add_mount("/", BlockDevice::fixed_disk);
    system.add_mount("/media/drive", GetParam().device);

    EXPECT_EQ(platform::drive_type(u"/media/drive/"), GetParam().expected);
    EXPECT_EQ(platform::drive_type(u"/"), DriveType::fixed);
}

// Partitions take their disk's flag, because add_mount writes removable only in the disk's
// directory. A mount with no block device gets major number 0 and no sysfs entry, and so gives
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Devices, DriveTypeOf,
    ::testing::Values(TypeCase{"RemovableDisk", BlockDevice::removable_disk, DriveType::removable},
                      TypeCase{"FixedDisk", BlockDevice::fixed_disk, DriveType::fixed},
                      TypeCase{"RemovablePartition", BlockDevice::removable_partition, DriveType::removable},
                      TypeCase{"FixedPartition", BlockDevice::fixed_partition, DriveType::fixed},
                      TypeCase{"NoBlockDevice", BlockDevice::none, DriveType::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

// The later mountinfo line on a mount point wins. A removable disk over a fixed one reads as
// removable. A mount with no block device over a removable disk reads as unknown.
TEST(DriveType, OfTheLastMountOnAMountPoint) {
    fake::FakeSystem system;
    system.add_mount("/media/drive", BlockDevice::fixed_disk);
    system.add_mount("/media/drive", BlockDevice::removable_disk);
    system.add_mount("/media/other", BlockDevice::removable_disk);
    system.add_mount("/media/other", BlockDevice::none);

    EXPECT_EQ(platform::drive_type(u"/media/drive/"), DriveType::removable);
    EXPECT_EQ(platform::drive_type(u"/media/other/"), DriveType::unknown);
}

TEST(DriveType, UnknownForARootThatIsNotMounted) {
    fake::FakeSystem system;
    system.add_mount("/media/drive", BlockDevice::removable_disk);

    // Roots are matched exactly, in the slash-ended form that drive_roots returns. A path without
    // the slash, or a parent of a mount point, matches no mount.
    EXPECT_EQ(platform::drive_type(u"/media/drive"), DriveType::unknown);  // no closing '/'
    EXPECT_EQ(platform::drive_type(u"/media/"), DriveType::unknown);
}

TEST(DriveType, UnknownWhenThePartitionsDiskHasNoRemovableFlag) {
    fake::FakeSystem system;
    system.add_mount("/media/drive", BlockDevice::removable_partition);
    std::vector<std::filesystem::path> flags;
    // For a partition, add_mount writes just one removable file, in the parent disk's directory,
    // so the search must find exactly one.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(system.root() + "/sys")) {
        if (entry.path().filename() == "removable") flags.push_back(entry.path());
    }
    ASSERT_EQ(flags.size(), 1u);
    std::filesystem::remove(flags[0]);

    // With the disk's flag gone, the partition's type cannot be told, even though the partition
    // itself is still mounted.
    EXPECT_EQ(platform::drive_type(u"/media/drive/"), DriveType::unknown);
}

}  // namespace
