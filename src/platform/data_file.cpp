/*
 * Joins the user config folder, the product's folder and `name`; nothing when the folder is
 * unresolved.
 */
#include "platform/data_file.hpp"

#include "platform/data_folder.hpp"
#include "platform/product.hpp"

namespace kivo {

std::optional<std::filesystem::path> data_file(std::string_view name) {
    auto base = platform::user_config_folder();
    if (!base) return std::nullopt;
    return *base / PRODUCT_NAME / name;
}

}  // namespace kivo
