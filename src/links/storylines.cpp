// Storylines and their members. Member orders are unique per storyline after every row change,
// so a shift parks the moving rows at distinct negative orders first and brings them back in a
// second statement; a single "+ 1" would collide part-way through. Every change of members runs
// in one transaction, and any failure rolls the whole call back.

#include <fmt/format.h>

#include <limits>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "links/links.hpp"

namespace kavex::links {

namespace {

// Reads and edits storylines and the ordered notes in them. Reads and single-statement writes go
// straight to the pool, while calls that need several statements open a transaction and commit as
// their last step, so an early return leaves nothing behind. Database errors are turned into core
// errors on the way out, mostly through `checked`. Adding and removing a member share kUnpark,
// which picks up whatever orders are negative, so parking and unparking must stay together in one
// transaction.
constexpr std::string_view kStorylinesOfWorkspace =
    "SELECT * FROM storylines WHERE workspace_id = ?\n"
    "                     ORDER BY COALESCE(sort_order, 1000000), created_at";
// A separate statement is needed because "= ?" never matches a NULL in SQL. Storylines without a
// sort_order count as 1000000, which puts them after those with lower numbers, oldest first among
// themselves.
constexpr std::string_view kStorylinesOfNoWorkspace =
    "SELECT * FROM storylines WHERE workspace_id IS NULL\n"
    "                     ORDER BY COALESCE(sort_order, 1000000), created_at";
constexpr std::string_view kStorylineById = "SELECT * FROM storylines WHERE id = ?";
// sort_order is not set here, so a new storyline starts with the column's default.
constexpr std::string_view kInsertStoryline = R"sql(
            INSERT INTO storylines (id, title, description, color, workspace_id, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, ?, ?)
            )sql";
constexpr std::string_view kUpdateStoryline =
    "UPDATE storylines SET title = ?, description = ?, color = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kDeleteStoryline = "DELETE FROM storylines WHERE id = ?";
constexpr std::string_view kSetSortOrder = "UPDATE storylines SET sort_order = ? WHERE id = ?";

// Deleted notes are hidden but their membership rows are not touched, so the orders of the notes
// returned can have gaps.
constexpr std::string_view kStorylineNodes = R"sql(
            SELECT n.* FROM nodes n
            INNER JOIN storyline_nodes sn ON n.id = sn.node_id
            WHERE sn.storyline_id = ? AND n.deleted_at IS NULL
            ORDER BY sn.sequence_order
            )sql";
constexpr std::string_view kMembership = "SELECT * FROM storyline_nodes WHERE storyline_id = ? AND node_id = ?";
// MAX over no rows still yields one row, holding NULL, which is why its decoder returns an
// optional.
constexpr std::string_view kMaxOrder = "SELECT MAX(sequence_order) FROM storyline_nodes WHERE storyline_id = ?";
// Opens a gap at the given order. With orders 0, 1, 2, 3 and a gap wanted at 1, the rows at 1, 2,
// 3 go to -3, -4, -5 and come back as 2, 3, 4. Adding 2 before negating also makes order 0
// negative (-2), so that kUnpark finds it.
constexpr std::string_view kParkFrom =
    "UPDATE storyline_nodes SET sequence_order = -(sequence_order + 2) WHERE storyline_id = ? AND sequence_order >= ?";
// Closes the gap above a removed member. After order 1 is removed from 0, 1, 2, 3, the rows at 2
// and 3 go to -2 and -3 and come back as 1 and 2.
constexpr std::string_view kParkAbove =
    "UPDATE storyline_nodes SET sequence_order = -sequence_order WHERE storyline_id = ? AND sequence_order > ?";
// -(o + 2) comes back as o + 1, -o as o - 1.
constexpr std::string_view kUnpark =
    "UPDATE storyline_nodes SET sequence_order = -sequence_order - 1 WHERE storyline_id = ? AND sequence_order < 0";
constexpr std::string_view kInsertMember = R"sql(
            INSERT INTO storyline_nodes (id, storyline_id, node_id, sequence_order)
            VALUES (?, ?, ?, ?)
            )sql";
constexpr std::string_view kMemberOrder =
    "SELECT sequence_order FROM storyline_nodes WHERE storyline_id = ? AND node_id = ?";
constexpr std::string_view kDeleteMember = "DELETE FROM storyline_nodes WHERE storyline_id = ? AND node_id = ?";
constexpr std::string_view kSetMemberOrder =
    "UPDATE storyline_nodes SET sequence_order = ? WHERE storyline_id = ? AND node_id = ?";

// Reorder parks the listed members here: below every committed order and below every parking
// place of the shifts.
constexpr std::int64_t kReorderParking = -1000;

core::Error db_error(const database::DbError& error) { return error.to_error(); }

// For a column that may be NULL: a decoding failure is an error, a NULL is an empty optional.
database::DbResult<std::optional<std::int64_t>> optional_int64_at_0(const database::Row& row) {
  database::RowDecoder decode(row);
  auto value = decode.optional_int64(0);
  if (auto status = decode.status(); !status) return std::unexpected(status.error());
  return value;
}

database::DbResult<std::int32_t> int32_at_0(const database::Row& row) {
  database::RowDecoder decode(row);
  auto value = decode.int32(0);
  if (auto status = decode.status(); !status) return std::unexpected(status.error());
  return value;
}

// A statement's outcome with its failure as the command's text.
template <class T>
core::Result<void> checked(database::DbResult<T> done) {
  // The value of a successful statement is dropped, so callers cannot tell from the result whether
  // a row was matched.
  if (!done) return std::unexpected(db_error(done.error()));
  return {};
}

}  // namespace

core::Result<std::vector<Storyline>> get_storylines(database::Pool& pool,
                                                    const std::optional<std::string>& workspace_id) {
  auto rows = workspace_id ? pool.fetch_all(kStorylinesOfWorkspace, database::storyline_from_row, *workspace_id)
                           : pool.fetch_all(kStorylinesOfNoWorkspace, database::storyline_from_row);
  if (!rows) return std::unexpected(db_error(rows.error()));
  return std::move(*rows);
}

// An unknown id is a success with an empty optional, not an error.
core::Result<std::optional<Storyline>> get_storyline(database::Pool& pool, const std::string& id) {
  auto row = pool.fetch_optional(kStorylineById, database::storyline_from_row, id);
  if (!row) return std::unexpected(db_error(row.error()));
  return std::move(*row);
}

// The returned storyline is built from the input and the values generated here, not read back from
// the table. One clock reading serves both timestamps, so they start out equal.
core::Result<Storyline> create_storyline(database::Pool& pool, const database::CreateStorylineInput& input) {
  const std::int64_t now = core::unix_seconds_now();
  Storyline storyline{
      .id = core::new_uuid_v4(),
      .title = input.title,
      .description = input.description,
      .color = input.color,
      .workspace_id = input.workspace_id,
      .created_at = now,
      .updated_at = now,
  };
  if (auto done = checked(pool.execute(kInsertStoryline, storyline.id, storyline.title, storyline.description,
                                       storyline.color, storyline.workspace_id, now, now));
      !done)
    return std::unexpected(done.error());
  return storyline;
}

// Writes title, description and color on each call, so a caller changing one of them has to pass
// the current values of the others too. An id that matches no storyline still counts as success.
core::Result<void> update_storyline(database::Pool& pool, const std::string& id, const std::string& title,
                                    const std::optional<std::string>& description,
                                    const std::optional<std::string>& color) {
  if (auto done = checked(pool.execute(kUpdateStoryline, title, description, color, core::unix_seconds_now(), id));
      !done)
    return std::unexpected(done.error());
  return {};
}

// Deleting an id that does not exist succeeds as well.
core::Result<void> delete_storyline(database::Pool& pool, const std::string& id) {
  if (auto done = checked(pool.execute(kDeleteStoryline, id)); !done) return std::unexpected(done.error());
  return {};
}

// A storyline's index in the list becomes its sort_order: the first gets 0, the second 1.
// Storylines left out of the list keep the value they had. The transaction keeps a failure midway
// from leaving a half-applied order.
core::Result<void> reorder_storylines(database::Pool& pool, const std::vector<std::string>& ids) {
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(db_error(tx.error()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto done = checked((*tx)->execute(kSetSortOrder, static_cast<std::int64_t>(i), ids[i])); !done) return std::unexpected(done.error());
  }
  if (auto done = checked(tx->commit()); !done) return std::unexpected(done.error());
  return {};
}

// A storyline without live notes, or an unknown id, gives an empty list.
core::Result<std::vector<Node>> get_storyline_nodes(database::Pool& pool, const std::string& storyline_id) {
  auto rows = pool.fetch_all(kStorylineNodes, database::node_from_row, storyline_id);
  if (!rows) return std::unexpected(db_error(rows.error()));
  return std::move(*rows);
}

// Without a position the note goes to the end; with one, it takes that place and the members from
// there on move up by one. A note that is already a member is returned as it stands, and the
// requested position is ignored.
core::Result<StorylineNode> add_node_to_storyline(database::Pool& pool, const std::string& storyline_id,
                                                  const std::string& node_id, std::optional<std::int32_t> position) {
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(db_error(tx.error()));

  auto existing = (*tx)->fetch_optional(kMembership, database::storyline_node_from_row, storyline_id, node_id);
  if (!existing) return std::unexpected(db_error(existing.error()));
  if (*existing) return std::move(**existing);  // already a member: nothing written, rolled back

  // The highest order is read as 64 bits, so adding 1 to the largest 32-bit value cannot overflow
  // before the limit check below.
  auto max = (*tx)->fetch_optional(kMaxOrder, optional_int64_at_0, storyline_id);
  if (!max) return std::unexpected(db_error(max.error()));
  // Flattens the two optionals: a missing row and a NULL maximum both mean that there are no
  // members yet, and the first one gets order 0.
  const std::optional<std::int64_t> highest = max->value_or(std::nullopt);
  const std::int64_t next = highest ? *highest + 1 : 0;
  // The check applies to inserts in the middle too, since the shift moves the last member up to
  // `next`. Past it, the narrowing casts below cannot lose anything.
  if (next > std::numeric_limits<std::int32_t>::max()) {
    return core::fail(fmt::format("Storyline order is at its maximum ({}): reorder the storyline's notes first",
                                  std::numeric_limits<std::int32_t>::max()));
  }
  // With next at 4, a position of 9 becomes 4 and -1 becomes 0, so a request cannot leave a gap or
  // a negative order, which kUnpark would take for a parked row.
  const std::int64_t place = std::clamp<std::int64_t>(position.value_or(static_cast<std::int32_t>(next)), 0, next);
  // At place == next there is nothing to move. Otherwise the shift must finish before the insert,
  // because `place` is still taken until then.
  if (place < next) {
    if (auto done = checked((*tx)->execute(kParkFrom, storyline_id, place)); !done) return std::unexpected(done.error());
    if (auto done = checked((*tx)->execute(kUnpark, storyline_id)); !done) return std::unexpected(done.error());
  }
  StorylineNode member{
      .id = core::new_uuid_v4(),
      .storyline_id = storyline_id,
      .node_id = node_id,
      .sequence_order = static_cast<std::int32_t>(place),
  };
  if (auto done = checked((*tx)->execute(kInsertMember, member.id, storyline_id, node_id, member.sequence_order)); !done) return std::unexpected(done.error());
  if (auto done = checked(tx->commit()); !done) return std::unexpected(done.error());
  return member;
}

// Removing a note that is not a member changes nothing and succeeds.
core::Result<void> remove_node_from_storyline(database::Pool& pool, const std::string& storyline_id,
                                              const std::string& node_id) {
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(db_error(tx.error()));
  // The order has to be read before the delete, which takes it away with the row.
  auto order = (*tx)->fetch_optional(kMemberOrder, int32_at_0, storyline_id, node_id);
  if (!order) return std::unexpected(db_error(order.error()));
  if (auto done = checked((*tx)->execute(kDeleteMember, storyline_id, node_id)); !done) return std::unexpected(done.error());
  // Moves the later members down by one. The delete comes first because the next member takes over
  // the removed one's order, and the two would collide if both rows were present.
  if (*order) {
    if (auto done = checked((*tx)->execute(kParkAbove, storyline_id, **order)); !done) return std::unexpected(done.error());
    if (auto done = checked((*tx)->execute(kUnpark, storyline_id)); !done) return std::unexpected(done.error());
  }
  if (auto done = checked(tx->commit()); !done) return std::unexpected(done.error());
  return {};
}

// Gives the listed members the orders 0, 1, 2 and so on, in list order. An id that is not a member
// matches no row, and its index stays unused. A member that is not listed keeps its order, so a
// listed one given the same order makes the call fail and roll back.
core::Result<void> reorder_storyline_nodes(database::Pool& pool, const std::string& storyline_id,
                                           const std::vector<std::string>& node_ids) {
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(db_error(tx.error()));
  // First pass: three ids go to -1000, -1001 and -1002, which frees their old orders. Writing the
  // final orders directly would collide as soon as one member was given an order that another
  // still held.
  for (std::size_t i = 0; i < node_ids.size(); ++i) {
    if (auto done = checked((*tx)->execute(kSetMemberOrder, kReorderParking - static_cast<std::int64_t>(i), storyline_id,
                                node_ids[i])); !done) return std::unexpected(done.error());
  }
  // Second pass: the parked members move to their final places, all of them vacated by listed
  // members in the first pass when the list is complete and the old orders had no gaps.
  for (std::size_t i = 0; i < node_ids.size(); ++i) {
    if (auto done = checked((*tx)->execute(kSetMemberOrder, static_cast<std::int64_t>(i), storyline_id, node_ids[i])); !done) return std::unexpected(done.error());
  }
  if (auto done = checked(tx->commit()); !done) return std::unexpected(done.error());
  return {};
}

}  // namespace kavex::links
