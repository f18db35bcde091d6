# Fails when a layer may not use another and no case of tests/layers shows that it
# cannot. Run with -DUNTESTED=<the pairs without a case, "layer->layer", ;-separated>.
if(UNTESTED)
  list(JOIN UNTESTED "\n  " text)
  message(FATAL_ERROR "Layers that may not use another with no forbidden include tested:\n  ${text}\n"
                      "Add an include of a header of the second to tests/layers for each.")
endif()
