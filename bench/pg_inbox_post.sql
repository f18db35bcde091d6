-- The inbox POST's insert of a note without a number.
INSERT INTO inboxes (item) VALUES (:item) ON CONFLICT (id) DO NOTHING RETURNING id;
