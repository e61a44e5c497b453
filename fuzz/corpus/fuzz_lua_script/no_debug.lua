debug = nil
error("boom")
