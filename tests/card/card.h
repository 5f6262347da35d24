// A flash-cart card for a test: a small FAT32 or exFAT image, attached to a
// loop device and mounted through FUSE (fusefat, exfat-fuse), so that romtrim
// meets the file systems that DS flash carts use without a kernel driver.
// Whatever becomes of the test -- a failed assertion, or the test process
// itself crashing -- the card is unmounted and its loop device detached, by
// name.
#ifndef VAMU_TESTS_CARD_CARD_H
#define VAMU_TESTS_CARD_CARD_H

#include <sys/types.h>

#include <map>
#include <string>

#include "harness.h"

namespace card {

enum class CardFs { Fat32, ExFat };
const char* NameOf(CardFs fs);

class Card {
 public:
  explicit Card(CardFs fs);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // Empty when the card is mounted; otherwise why this machine can't make
  // one (no FUSE, no loop device, a tool or the right to mount missing).
  const std::string& unavailable() const { return unavailable_; }
  // A step that should have worked and didn't (mkfs on a made image, say):
  // a fault, not a missing facility.
  const std::string& failure() const { return failure_; }

  const std::string& root() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  const std::string& device() const { return device_; }

 private:
  void Mount(CardFs fs);
  void StartWatcher();
  // Unmounts and detaches; false (with the reason in `why`) when the card is
  // still mounted or its device still attached afterwards.
  bool Release(std::string& why);

  CardFs fs_;
  rel::Scratch scratch_;  // the image and the mount point
  std::string image_, mountPoint_, device_;
  bool mounted_ = false;
  std::string unavailable_, failure_;
  // A process of its own that releases the card if this one dies first.
  pid_t watcher_ = -1;
  int watcherPipe_ = -1;
};

// Every file and folder under `root` (folders end in '/'), with the files'
// bytes.
using Tree = std::map<std::string, rel::Bytes>;
Tree ReadTree(const std::string& root);
void WriteTree(const std::string& root, const Tree& tree);
// The names in a tree that look like the trim's temporary files, at any
// depth.
std::vector<std::string> TempNames(const Tree& tree);

}  // namespace card

#endif  // VAMU_TESTS_CARD_CARD_H
