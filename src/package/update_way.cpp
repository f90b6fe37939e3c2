#include "package/update_way.h"

namespace zeltar {

ContentWayCost content_way_cost(const ContentPlan& plan) {
  ContentWayCost cost;
  for (const ManifestChunk& chunk : plan.fetch) {
    cost.stored_bytes += chunk.stored;
    cost.raw_bytes += chunk.size;
    ++cost.requests;
  }
  for (const PlannedFile& file : plan.files) {
    if (!file.link) cost.unpacked_bytes += file.size;
  }
  return cost;
}

std::uint64_t link_cost(std::uint64_t bytes, std::uint64_t requests) {
  return bytes + requests * request_cost_bytes;
}

bool content_way_cheaper(const ContentWayCost& content, std::uint64_t package_size) {
  const std::uint64_t content_cost = link_cost(content.stored_bytes, content.requests);
  const std::uint64_t archive_cost = link_cost(package_size, 1);
  return content_cost * 5 <= archive_cost * 4;
}

std::uint64_t archive_way_space(std::uint64_t package_size) {
  return 3 * package_size + free_space_margin;
}

std::uint64_t content_way_space(const ContentWayCost& content) {
  return content.raw_bytes + content.unpacked_bytes + free_space_margin;
}

UpdateWay choose_update_way(const ContentWayCost& content, std::uint64_t package_size,
                            std::uint64_t available) {
  if (content_way_cheaper(content, package_size) && available >= content_way_space(content)) {
    return UpdateWay::content;
  }
  return UpdateWay::archive;
}

}  // namespace zeltar
