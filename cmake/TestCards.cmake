# Test cards are generated once per build tree by tools/make_test_card.py and shared by the tests
# that name their fixture. The helper is filled in with the generator.
