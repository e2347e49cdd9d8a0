// The benchmark table held in memory as a loaded table: the generator's rows, indexed the
// way a load indexes them, in file order.
#pragma once
#include <cstdint>
#include <string>

#include "e2e/csv_gen.hpp"
#include "table/csv_state.hpp"
#include "table/row_index.hpp"
#include "table/row_reader.hpp"

namespace brindlex::bench {

inline CsvState generated_table(std::uint64_t rows) {
    auto map = MappedFile::from_bytes(generate_csv(rows));
    const unsigned char* data = map->data();
    Record header;
    const unsigned char* header_end = nullptr;
    parse_record(data, data + map->size(), ',', header, &header_end);
    IndexOptions opt;
    auto idx = index_rows(data, map->size(), 0, static_cast<std::uint64_t>(header_end - data), ',', opt);
    CsvState st;
    for (std::size_t i = 0; i < header.size(); ++i) st.headers.emplace_back(header.field(i));
    st.display_order = identity_order(idx.rows.size());
    st.row_offsets = std::make_shared<const RowIndex>(std::move(idx.rows));
    st.column_count = st.headers.size();
    st.file_size_bytes = map->size();
    st.delimiter = ',';
    st.mapping = std::move(map);
    st.generation = 1;
    return st;
}

}  // namespace brindlex::bench
