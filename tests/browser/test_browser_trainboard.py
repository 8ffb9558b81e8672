"""The training page in JupyterLab: the gear icons render, GAMI-Net's form
marks the rows that take no effect, RUN trains the ticked models and the
leaderboard and the registration row appear."""

PAGE_CELL = """\
from vantrel.dashboard.trainboard import ModelTrainingPanel
panel = ModelTrainingPanel("jupyter", exp, data, ["ebm", "gaminet", "reludnn"],
                           {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"})

def small_forms():
    pieces = ModelTrainingPanel.train_box_panel(panel)
    pieces[2]["gaminet"]["check"].value = False
    pieces[3]["ebm"]["Outer_bags"].value = 1
    pieces[3]["reludnn"]["Max_epochs"].value = 10
    pieces[3]["reludnn"]["Layer_sizes"].value = "[10]"
    return pieces

panel.train_box_panel = small_forms
panel.train_all_panel()
"""


def test_run_shows_the_leaderboard(lab):
    lab.open_code(lab.PREPARED_DIABETES + PAGE_CELL, name="training").run_all()
    lab.wait_for(".jp-OutputArea .widget-html", text="Choose Model")
    gears = [b for b in lab.buttons() if b.find_elements("css selector", "i.fa-cog")]
    assert len(gears) == 3
    assert not any("DeprecationWarning" in t for t in lab.texts())

    lab.click_button(icon="cog")
    lab.wait_for(".jp-OutputArea .widget-html", text="Customize Model")
    lab.screenshot("settings")
    # GAMI-Net's form: the rows that take no effect are greyed out, and a note says why
    lab.click_button(icon="cog", index=1)
    lab.wait_for(".jp-OutputArea .widget-html", text="Batch_size, Learning_rates and Random_state take no effect")
    lab.wait_until(lambda: len(lab.driver.find_elements("css selector", ".jp-OutputArea input:disabled")) == 3,
                   "the three disabled GAMI-Net rows")
    lab.screenshot("gaminet settings")
    lab.click_button("RUN")
    lab.wait_for(".jp-OutputArea .widget-html", text="Model Training Done", timeout=240)
    board = lab.wait_for(".jp-OutputArea .vn-table")
    assert "EBM" in board.text and "ReLU-DNN" in board.text and "GAMI-Net" not in board.text
    lab.select("Model Name:", "EBM")
    lab.click_button("Register")
    lab.wait_for(".jp-OutputArea .widget-html", text="Register EBM Done")
    lab.screenshot("trained")
