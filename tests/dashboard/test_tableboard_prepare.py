"""The data dashboard's preparation panel and its settings table: the
default preparation of the build, UPDATE clicks, refusals."""

import types

import numpy as np
import pandas as pd
import pytest

from vantrel.dashboard.tableboard import Tableboard
from vantrel.workflow import DataSet

N = 60
RNG = np.random.default_rng(1)
FEATURES = {"age": RNG.normal(40, 10, N), "income": RNG.normal(size=N), "city": RNG.choice(["n", "s", "e"], N)}
DONE = '<p class="notification info">Default Data Preparation Done</p>'
UPDATED = '<p class="notification info">Update Data Preparation Done</p>'
MULTICLASS = '<p class="notification error">Not support multiclass task for now</p>'
RECORD = ("inact_lis", "target_f", "task_type", "cv_fold", "test_ratio", "random_state")


@pytest.fixture(autouse=True)
def pandas_options():
    # the settings table widens pandas' cell display for the whole process
    with pd.option_context("display.max_colwidth", pd.get_option("display.max_colwidth")):
        yield


def data_set(**target):
    return DataSet(pd.DataFrame({**FEATURES, **target}))


def parts(panel):
    forms, divider, config_out, cap_out = panel.children
    (label_left, input_left, gap1, label_mid, input_mid, gap2, seed_label, seed_box, gap3,
     update_btn) = forms.children
    prepare_target, cv = input_left.children
    prepare_type, holdout = input_mid.children
    (ranseed,) = seed_box.children
    (split,) = update_btn.children
    return types.SimpleNamespace(**locals())


def build(data):
    board = Tableboard(data)
    board.data_summary_panel()
    return board, parts(board.data_prepare_panel())


def record(board):
    return {k: getattr(board, k) for k in RECORD if hasattr(board, k)}


def state(data):
    return {k: v for k, v in vars(data).items()}


def same_state(before, data):
    after = vars(data)
    return before.keys() == after.keys() and all(after[k] is v for k, v in before.items())


def test_default_preparation_of_a_numerical_target(shell, outputs_of, recording):
    data = recording(data_set(y=RNG.normal(size=N)))
    board, p = build(data)
    assert data.names == ["summary", "data_prepare", "preprocessing", "prepare_splits"]
    assert data.calls[1].kwargs == {"inactive_feature": [], "target_feature": "y", "task_type": "Regression"}
    assert data.calls[1].kwargs["inactive_feature"] is not board.exclude_lis
    assert data.calls[2].kwargs == {"normalize_strategy": "minmax"}
    assert data.calls[3].kwargs == {"test_ratio": 0.2, "cv_fold": 5, "random_state": 0}
    assert p.prepare_target.options == ("Select", "age", "income", "city", "y")
    assert (p.prepare_target.value, p.prepare_type.value) == ("y", "Regression")
    assert p.prepare_type.options == ("Task Type", "Classification", "Regression")
    assert (p.cv.value, p.cv.min, p.cv.max, p.holdout.value, p.ranseed.value) == (5, 0, 10, 0.2, 0)
    assert outputs_of(p.cap_out).html == [DONE]
    assert board.config_info.values.tolist() == [
        ["Inactive columns name", []], ["Target colunm name", "y"], ["Task type", "Regression"],
        ["CV folds", 5], ["Test ratio", 0.2], ["Random state", 0]]
    shown = outputs_of(p.config_out)
    assert len(shown.html) == 1 and "Target colunm name" in shown.html[0]
    assert pd.get_option("display.max_colwidth") == 200
    assert p.split.description == "UPDATE" and "pbtn" in p.split._dom_classes
    assert "split-btn" in p.update_btn._dom_classes and "form" in p.forms._dom_classes
    assert "input-width-with-parent" in p.panel._dom_classes
    assert [w.layout.width for w in (p.label_left, p.input_left, p.label_mid, p.input_mid)] == [
        "100px", "15%", "70px", "15%"]
    assert data.target_feature == "y" and data.train_idx.size == 48


@pytest.mark.parametrize("target,task,message,prepared", [
    (np.where(RNG.random(N) < 0.5, "yes", "no"), "Classification", DONE, True),
    (RNG.choice(["a", "b", "c"], N), "Classification", MULTICLASS, False),
    (np.array(["only"] * N), "Classification",
     '<p class="notification error">Classification needs a target of two classes; "label" has 1</p>', False),
    # missing values in the target: two classes, then the data set's own refusal
    (np.where(np.arange(N) == 3, None, np.where(np.arange(N) % 2, "yes", "no")), "Classification",
     "missing values", False),
    (np.where(np.arange(N) == 3, np.nan, RNG.normal(size=N)), "Regression", "missing values", False),
])
def test_default_task_type_and_target_checks(shell, outputs_of, target, task, message, prepared):
    data = data_set(label=target)
    before = state(data)
    board, p = build(data)
    assert (p.prepare_target.value, p.prepare_type.value) == ("label", task)
    (shown,) = outputs_of(p.cap_out).html
    if message.startswith("<p"):
        assert shown == message
    else:
        assert shown.startswith('<p class="notification error">') and message in shown
        assert "&#x27;label&#x27;" in shown
    if prepared:
        assert data.target_feature == "label" and data.task_type == "Classification"
        assert outputs_of(p.config_out).html
    else:
        assert same_state(before, data) and data.x is None
        assert record(board) == {} and outputs_of(p.config_out).records == []
        with pytest.raises(ValueError, match="No data preparation"):
            board.config_panel()


def test_excluded_columns_are_no_targets_and_all_excluded_warns(shell, outputs_of):
    data = data_set(y=RNG.normal(size=N))
    board = Tableboard(data)
    board.data_summary_panel()
    board.exclude_lis.extend(["y", "city"])
    p = parts(board.data_prepare_panel())
    assert p.prepare_target.options == ("Select", "age", "income")
    assert data.target_feature == "income" and data.active_feature == ["age"]
    assert board.inact_lis == ["y", "city"] and board.inact_lis is not board.exclude_lis

    board.exclude_lis.extend(["age", "income"])
    before = state(data)
    p = parts(board.data_prepare_panel())
    assert p.prepare_target.options == ("Select",)
    shown = outputs_of(p.cap_out).html
    assert len(shown) == 1 and shown[0].startswith('<p class="notification warn">')
    assert same_state(before, data)


def test_update_prepares_with_the_users_choice_and_records_a_copy(shell, outputs_of):
    data = data_set(y=RNG.normal(size=N), label=np.where(RNG.random(N) < 0.3, "yes", "no"))
    board = Tableboard(data)
    summary = board.data_summary_panel()
    p = parts(board.data_prepare_panel())
    exclude_row = summary.children[5]
    exclude_row.children[1].value = "y"
    exclude_row.children[2].children[0].click()
    p.prepare_target.value, p.prepare_type.value = "label", "Classification"
    p.cv.value, p.holdout.value, p.ranseed.value = 3, 0.25, 7
    p.split.click()
    assert outputs_of(p.cap_out).html == [UPDATED]
    assert (data.target_feature, data.task_type, data.active_feature) == ("label", "Classification", ["age", "income", "city"])
    assert data.test_idx.size == 15 and data.cv_fold == 3
    assert board.config_info[1].tolist() == [["y"], "label", "Classification", 3, 0.25, 7]

    # a later exclusion is not part of the preparation already made
    exclude_row.children[1].value = "city"
    exclude_row.children[2].children[0].click()
    assert board.exclude_lis == ["y", "city"] and board.inact_lis == ["y"]
    board.config_panel()
    assert board.config_info[1][0] == ["y"]
    assert data.inactive_feature == ["y"]
    # pressing again runs the whole preparation again with the exclusions of now
    p.split.click()
    assert data.inactive_feature == ["y", "city"] and outputs_of(p.cap_out).html == [UPDATED]


@pytest.mark.parametrize("target,task,cv,holdout,kind", [
    ("Select", "Regression", 5, 0.2, "warn"),
    ("income", "Task Type", 5, 0.2, "warn"),
    ("label", "Classification", 5, 0.2, "error"),  # three classes
    ("income", "Regression", 5, 0.0, "error"),  # the data set refuses the split
    ("income", "Regression", 1, 0.2, "error"),
    ("city", "Regression", 5, 0.2, "error"),  # text target for a regression
])
def test_refused_update_changes_nothing(shell, outputs_of, target, task, cv, holdout, kind):
    data = data_set(label=RNG.choice(["a", "b", "c"], N), y=RNG.normal(size=N))
    board, p = build(data)
    before, settings, table = state(data), record(board), outputs_of(p.config_out).records
    p.prepare_target.value, p.prepare_type.value = target, task
    p.cv.value, p.holdout.value = cv, holdout
    p.split.click()
    shown = outputs_of(p.cap_out).html
    assert len(shown) == 1 and shown[0].startswith('<p class="notification %s">' % kind)
    assert same_state(before, data)
    assert record(board) == settings and settings["target_f"] == "y"
    assert outputs_of(p.config_out).records == table
    assert shell.frontend.exceptions == []


def test_config_panel_shown_where_it_is_called(shell, outputs_of):
    data = data_set(y=RNG.normal(size=N))
    board, p = build(data)
    board.config_panel()
    first = board.config_info
    board.config_panel()
    assert board.config_info is not first and board.config_info.equals(first)
    tables = [h for h in outputs_of(shell).html if "Inactive columns name" in h]
    assert len(tables) == 2


def test_names_with_markup_characters_are_shown_as_text(shell, outputs_of):
    data = DataSet(pd.DataFrame({**FEATURES, 'R&D "x"': RNG.normal(size=N), "y&z": RNG.normal(size=N)}))
    board = Tableboard(data)
    board.data_summary_panel()
    board.exclude_lis.append('R&D "x"')
    p = parts(board.data_prepare_panel())
    assert data.target_feature == "y&z" and outputs_of(p.cap_out).html == [DONE]
    (table,) = outputs_of(p.config_out).html
    assert "y&amp;z" in table and "R&amp;D" in table and "y&z" not in table


def test_a_last_column_named_like_the_prompt_is_the_default_target(shell, outputs_of):
    data = DataSet(pd.DataFrame({**FEATURES, "Select": RNG.normal(size=N)}))
    board, p = build(data)
    assert p.prepare_target.options == ("Select", "age", "income", "city", "Select")
    assert p.prepare_target.index == 4 and p.prepare_type.value == "Regression"
    assert outputs_of(p.cap_out).html == [DONE]
    assert data.target_feature == "Select" and board.target_f == "Select"
    p.prepare_target.index = 0
    p.split.click()
    assert outputs_of(p.cap_out).html[0].startswith('<p class="notification warn">')
    p.prepare_target.index, p.prepare_type.value = 1, "Regression"
    p.split.click()
    assert outputs_of(p.cap_out).html == [UPDATED] and data.target_feature == "age"


def test_default_preparation_of_a_frame_of_text_only(shell, outputs_of):
    rng = np.random.default_rng(2)
    frame = pd.DataFrame({"class": rng.choice(["first", "second", "crew"], N),
                          "child": rng.integers(0, 2, N).astype(bool),
                          "survived": rng.choice(["no", "yes"], N)})
    data = DataSet(frame)
    board, p = build(data)
    assert (p.prepare_target.value, p.prepare_type.value) == ("survived", "Classification")
    assert outputs_of(p.cap_out).html == [DONE]
    assert data.class_labels == ["no", "yes"] and data.feature_names == ["class", "child"]
    assert data.x.shape == (N, 2) and data.train_idx.size == 48
    assert shell.frontend.exceptions == []
