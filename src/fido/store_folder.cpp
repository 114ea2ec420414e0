// The netmail folder as a message store: the stored messages of one directory, read again in
// place when another program changed them.
#include "fido/store.h"
#include "fido/store_detail.h"
#include "toolkit/strings.h"

namespace fido {

namespace {

class FolderStore final : public detail::StoredFiles {
 public:
  explicit FolderStore(std::string directory) : directory_(std::move(directory)) {}
  int load(MessageListState& list, const std::string& path, const ReadOptions& options) override {
    directory_ = path;
    return scanNetmailFolder(list, path, options);
  }
  int readListing(MessageListState& list, const std::string& path, const ListingRead& how,
                  ListingRun& run) override {
    const int rc = load(list, path, how.read);
    // The scan keeps bare names; the command line does not run inside the folder.
    std::string dir = path;
    toolkit::STRADDSLASH(dir);
    for (auto& e : list.messageList) e->fileName = dir + e->fileName;
    run.skipsOnError = true;  // the scan tells each file it passes over
    run.numberedByFile = true;
    return rc;
  }
  bool readsAgainInPlace() const override { return true; }
  int readAgain(MessageListState& list, const ReadOptions& options) override {
    // The scan empties the list, and with it the list's hold on this store.
    const std::shared_ptr<MessageStore> kept = shared_from_this();
    const std::string directory = directory_;
    return scanNetmailFolder(list, directory, options);
  }
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;  // as given to the scan (empty: the current directory)
};

}  // namespace

std::shared_ptr<MessageStore> folderStore(const std::string& directory) {
  return std::make_shared<FolderStore>(directory);
}

}  // namespace fido
