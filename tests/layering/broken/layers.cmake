# A small graph for the broken tree; "late" names a folder declared after it.
thkestrv_layer(common)
thkestrv_layer(pc/chips)
thkestrv_layer(pc/lines USES pc/chips common)
thkestrv_layer(pc/testing TEST_ONLY USES pc/chips)
thkestrv_layer(files USES common pc/chips)
thkestrv_layer(game USES common files)
thkestrv_layer(serial USES common pc/testing)
thkestrv_layer(late USES later)
thkestrv_layer(later)

set(thkestrv_door_only_headers common/visit_state.h)
