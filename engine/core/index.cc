/*
 * Creates and opens indexes and moves their metadata between meta.json and memory. Creation goes
 * through IndexBuilder::create, which writes a meta.json without segments through save_metas;
 * opening goes through load_metas, which decodes the file and registers its segments in a
 * SegmentMetaInventory. Both end in Index::from_metas, which keeps the schema and settings but not
 * the segment list, so searchable_segments reads meta.json again. The inventory that tracked the
 * loaded segments must be the one handed to the Index, because later loads and new segments use
 * it.
 */
#include "engine/core/index.h"

#include <algorithm>

#include "engine/common/diagnostic.h"
#include "engine/common/log.h"
#include "engine/common/try.h"
#include "engine/common/utf8.h"
#include "engine/core/segment.h"
#include "engine/directory/mmap_directory.h"

namespace lumidex {
namespace {

constexpr const char* TARGET = "lumidex::core::index";

}  // namespace

Result<IndexMeta> load_metas(const Directory& directory, SegmentMetaInventory& inventory) {
  auto content = directory.atomic_read(META_FILEPATH);
  if (!content) return std::unexpected(std::move(content).error());
  if (!is_valid_utf8(*content)) {
    LUMIDEX_ERROR(TARGET, "Meta data is not valid utf8.");
    return std::unexpected(DataCorruption{META_FILEPATH, "Meta file does not contain valid utf8 file."});
  }
  std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
  auto parsed = parse_index_meta(text);
  if (!parsed) {
    return std::unexpected(DataCorruption{
        META_FILEPATH,
        "Meta file cannot be deserialized. " + debug_str(parsed.error()) + ". Content: " + debug_str(text)});
  }
  // Tracking comes last, so text that fails to decode leaves the inventory untouched.
  return parsed->track(inventory);
}

Result<void> save_metas(const IndexMeta& metas, const Directory& directory) {
  LUMIDEX_INFO("lumidex::indexer::segment_updater", "save metas");
  std::string text = metas.to_pretty_json();
  text += '\n';
  // Syncing first means the new meta.json is not put in place before earlier changes to the
  // directory, such as the files of the segments it names, are synced. If the sync fails, the old
  // meta.json stays.
  LUMIDEX_TRY_VOID(directory.sync_directory());
  LUMIDEX_TRY_VOID(
      directory.atomic_write(META_FILEPATH, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  LUMIDEX_DEBUG("lumidex::indexer::segment_updater", "Saved metas {}", debug_str(text));
  return {};
}

Index::Index(ManagedDirectory directory, Schema schema, IndexSettings settings,
             std::shared_ptr<SegmentMetaInventory> inventory)
    : directory_(std::move(directory)),
      schema_(std::move(schema)),
      settings_(std::move(settings)),
      executor_(Executor::single_thread()),
      tokenizers_(TokenizerManager::default_manager()),
      inventory_(std::move(inventory)) {}

Index Index::from_metas(ManagedDirectory directory, const IndexMeta& metas,
                        std::shared_ptr<SegmentMetaInventory> inventory) {
  return Index(std::move(directory), metas.schema, metas.index_settings, std::move(inventory));
}

Result<Index> Index::create_from_tempdir(Schema schema) {
  auto directory = MmapDirectory::create_from_tempdir();
  if (!directory) return std::unexpected(std::move(directory).error());
  return IndexBuilder().schema(std::move(schema)).create(std::make_unique<MmapDirectory>(*std::move(directory)));
}

Result<Index> Index::create_in_dir(const std::filesystem::path& path, Schema schema) {
  auto directory = MmapDirectory::open(path);
  if (!directory) return std::unexpected(std::move(directory).error());
  // IndexBuilder::create overwrites an existing meta.json, so this check has to come before it.
  auto exists = directory->exists(META_FILEPATH);
  if (!exists) return std::unexpected(std::move(exists).error());
  if (*exists) return std::unexpected(LumidexError::index_already_exists());
  return IndexBuilder().schema(std::move(schema)).create(std::make_unique<MmapDirectory>(*std::move(directory)));
}

Result<Index> Index::open_in_dir(const std::filesystem::path& path) {
  auto directory = MmapDirectory::open(path);
  if (!directory) return std::unexpected(std::move(directory).error());
  return open(std::make_unique<MmapDirectory>(*std::move(directory)));
}

Result<Index> Index::open(std::unique_ptr<Directory> directory) {
  ManagedDirectory managed = LUMIDEX_TRY(ManagedDirectory::wrap(std::move(directory)));
  auto inventory = std::make_shared<SegmentMetaInventory>();
  IndexMeta metas = LUMIDEX_TRY(lumidex::load_metas(managed, *inventory));
  return from_metas(std::move(managed), metas, std::move(inventory));
}

// The qualified name is needed because the member hides the free function. Each call reads the
// file again, so a commit saved since the index was opened is seen.
Result<IndexMeta> Index::load_metas() const { return lumidex::load_metas(directory_, *inventory_); }

Result<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  IndexMeta metas = LUMIDEX_TRY(load_metas());
  return std::move(metas.segments);
}

Result<std::vector<Segment>> Index::searchable_segments() const {
  std::vector<SegmentMeta> metas = LUMIDEX_TRY(searchable_segment_metas());
  std::vector<Segment> segments;
  segments.reserve(metas.size());
  for (SegmentMeta& meta : metas) segments.emplace_back(*this, std::move(meta));
  return segments;
}

std::vector<SegmentMeta> Index::list_all_segment_metas() const {
  std::vector<SegmentMeta> out;
  // The inventory can also hold segments that meta.json does not name, such as one from
  // new_segment that is still in use.
  for (auto& tracked : inventory_->list()) out.emplace_back(std::move(tracked));
  return out;
}

Segment Index::new_segment() const {
  return Segment(*this, SegmentMeta::create(*inventory_, SegmentId::generate_random(), 0));
}

bool Index::has_term_ngrams(Field field) const {
  // No list means every field, while a list that is present but empty means no field.
  if (!term_ngram_fields_) return true;
  return std::ranges::find(*term_ngram_fields_, field) != term_ngram_fields_->end();
}

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

Result<Index> IndexBuilder::create(std::unique_ptr<Directory> directory) const {
  ManagedDirectory managed = LUMIDEX_TRY(ManagedDirectory::wrap(std::move(directory)));
  // Checked before save_metas, so a missing schema leaves an existing meta.json as it was.
  if (!schema_) return std::unexpected(LumidexError::index_builder_missing_argument("schema"));
  IndexMeta metas{settings_, {}, *schema_, 0, std::nullopt};
  LUMIDEX_TRY_VOID(save_metas(metas, managed));
  // save_metas syncs before its write; this second sync covers the meta.json entry just written.
  LUMIDEX_TRY_VOID(managed.sync_directory());
  Index index = Index::from_metas(std::move(managed), metas, std::make_shared<SegmentMetaInventory>());
  // The constructor installed the default tokenizers. IndexMeta has no place for tokenizers, so
  // custom ones must be set again after Index::open.
  index.set_tokenizers(tokenizers_);
  return index;
}

}  // namespace lumidex
